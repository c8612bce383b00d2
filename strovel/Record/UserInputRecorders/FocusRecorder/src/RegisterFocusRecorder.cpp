// Makes the "focus" channel kind available in the program that links this file.
#include <strovel/FocusRecorder/RegisterFocusRecorder.h>

namespace {
const bool kFocusRegistered = [] {
  strovel::registerFocusRecorderKind();
  return true;
}();
}  // namespace
