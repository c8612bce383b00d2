// UserMessage: the sentences for the user that an error record may carry, one per case.
#pragma once

#include <optional>
#include <string_view>

namespace strovel {

enum class UserMessage {
  screenCaptureKitStoppedLowDiskSpace = 1,
  noScreenCaptureKitScreenTryReboot,
  noScreenCaptureKitAudioTryReboot,
  noFramesDisplayTryReboot,
  noFramesWindowTryReboot,
  noFramesLegacyDisplayTryReboot,
  noFramesSystemAudioTryReboot,
  noFramesContinuityCameraTryDifferentCamera,
  noFramesWebcamTryDifferentCamera,
  noFramesMicrophoneTryDifferentMicrophone,
  noFramesExternalDeviceTryUnlock,
};

// The sentence of a case, word for word; this text (never the case name) is what is stored
// and sent.
std::string_view rawValue(UserMessage message);

// The case whose sentence equals `text` exactly; anything else gives no case.
std::optional<UserMessage> userMessageFromRawValue(std::string_view text);

}  // namespace strovel
