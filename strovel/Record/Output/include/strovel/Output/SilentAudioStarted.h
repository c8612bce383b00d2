// SilentAudioStarted: a microphone has gone silent.
//
// Encoded only, with "strovel": true and "type": "silentAudioStarted" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>
#include <strovel/Output/AudioHALDeviceSnapshot.h>
#include <strovel/Output/SilenceKind.h>

namespace strovel::message {

struct SilentAudioStarted {
  static constexpr std::string_view kType = "silentAudioStarted";

  std::string source;  // the id of the microphone recorder
  double unixStartMs = 0;
  double processTimeStartMs = 0;
  SilenceKind detector = SilenceKind::pureZero;
  // The device's state when the message was made; absent without an observer of the device.
  std::optional<AudioHALDeviceSnapshot> hal;

  friend bool operator==(const SilentAudioStarted&, const SilentAudioStarted&) = default;
};

void encode(platform::json::Encoder& encoder, const SilentAudioStarted& value);

}  // namespace strovel::message
