// Makes the "microphone" channel kind available in the program that links this file.
#include <strovel/TarnwellRecorders/TarnwellMicrophoneRecorder.h>

namespace {
const bool kMicrophoneRegistered = [] {
  strovel::registerMicrophoneRecorderKind();
  return true;
}();
}  // namespace
