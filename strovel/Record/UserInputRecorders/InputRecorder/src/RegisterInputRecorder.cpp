// Makes the "input" channel kind available in the program that links this file.
#include <strovel/InputRecorder/RegisterInputRecorder.h>

namespace {
const bool kInputRegistered = [] {
  strovel::registerInputRecorderKind();
  return true;
}();
}  // namespace
