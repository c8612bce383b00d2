// SilentAudioResumed: a silent stretch of a microphone has ended.
//
// Encoded only, with "strovel": true and "type": "silentAudioResumed" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>
#include <strovel/Output/AudioHALDeviceSnapshot.h>
#include <strovel/Output/SilenceKind.h>

namespace strovel::message {

struct SilentAudioResumed {
  static constexpr std::string_view kType = "silentAudioResumed";

  std::string source;  // the id of the microphone recorder
  double unixStartMs = 0;
  double unixEndMs = 0;
  double processTimeStartMs = 0;
  double processTimeEndMs = 0;
  double durationMs = 0;
  SilenceKind detector = SilenceKind::pureZero;
  // The device's state when the message was made; absent without an observer of the device.
  std::optional<AudioHALDeviceSnapshot> hal;

  friend bool operator==(const SilentAudioResumed&, const SilentAudioResumed&) = default;
};

void encode(platform::json::Encoder& encoder, const SilentAudioResumed& value);

}  // namespace strovel::message
