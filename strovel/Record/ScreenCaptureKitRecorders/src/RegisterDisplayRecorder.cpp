// Makes the "display" channel kind available in the program that links this file.
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>

namespace {
const bool kDisplayRegistered = [] {
  strovel::registerDisplayRecorderKind();
  return true;
}();
}  // namespace
