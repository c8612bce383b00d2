// Makes the "window" and "systemAudio" channel kinds available in the program that links this
// file.
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>

namespace {
const bool kWindowAndSystemAudioRegistered = [] {
  strovel::registerWindowRecorderKind();
  strovel::registerSystemAudioRecorderKind();
  return true;
}();
}  // namespace
