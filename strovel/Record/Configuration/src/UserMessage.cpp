#include <strovel/Configuration/UserMessage.h>

#include <array>
#include <utility>

namespace strovel {
namespace {

constexpr std::array<std::pair<UserMessage, std::string_view>, 11> kSentences{{
    {UserMessage::screenCaptureKitStoppedLowDiskSpace, "Recording stopped due to low disk space."},
    {UserMessage::noScreenCaptureKitScreenTryReboot,
     "Cannot start screen recording. If this error persists, try rebooting your computer."},
    {UserMessage::noScreenCaptureKitAudioTryReboot,
     "Cannot start system audio recording. If this error persists, try rebooting your computer."},
    {UserMessage::noFramesDisplayTryReboot,
     "Cannot record your screen. If this error persists, try rebooting your computer."},
    {UserMessage::noFramesWindowTryReboot,
     "Cannot record your window. If this error persists, try rebooting your computer."},
    {UserMessage::noFramesLegacyDisplayTryReboot,
     "Cannot record your display. If this error persists, try rebooting your computer."},
    {UserMessage::noFramesSystemAudioTryReboot,
     "Cannot record your system audio. If this error persists, try rebooting your computer."},
    {UserMessage::noFramesContinuityCameraTryDifferentCamera,
     "Cannot record your Continuity Camera. If this error persists, try a different camera."},
    {UserMessage::noFramesWebcamTryDifferentCamera,
     "Cannot record your camera. If this error persists, try a different camera or disabling "
     "camera recording."},
    {UserMessage::noFramesMicrophoneTryDifferentMicrophone,
     "Cannot record your microphone. If this error persists, try a different microphone or "
     "disabling microphone recording."},
    {UserMessage::noFramesExternalDeviceTryUnlock,
     "Cannot record your device. Make sure to unlock your device, and try again."},
}};

}  // namespace

std::string_view rawValue(UserMessage message) {
  for (const auto& [m, sentence] : kSentences) {
    if (m == message) return sentence;
  }
  return {};
}

std::optional<UserMessage> userMessageFromRawValue(std::string_view text) {
  for (const auto& [m, sentence] : kSentences) {
    if (sentence == text) return m;
  }
  return std::nullopt;
}

}  // namespace strovel
