// Makes the "legacyMicrophone" channel kind available in the program that links this file.
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>

namespace {
const bool kLegacyMicrophoneRegistered = [] {
  strovel::registerLegacyMicrophoneRecorderKind();
  return true;
}();
}  // namespace
