// AudioHALDeviceSnapshot: the state of one audio input device at one moment; a property that could
// not be read is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel {

struct AudioHALDeviceSnapshot {
  static constexpr std::string_view kTypeName = "AudioHALDeviceSnapshot";

  // the device's unique id
  std::string deviceID;
  // muted on the input side
  std::optional<bool> isMuted;
  std::optional<bool> isAlive;
  // whether any process is running the device
  std::optional<bool> isRunning;
  // the process that holds the device exclusively
  std::optional<std::int32_t> hogModePid;
  // the input volume as a scalar
  std::optional<float> inputVolume;

  friend bool operator==(const AudioHALDeviceSnapshot&, const AudioHALDeviceSnapshot&) = default;
};

void decode(const platform::json::Decoder& decoder, AudioHALDeviceSnapshot& out);
void encode(platform::json::Encoder& encoder, const AudioHALDeviceSnapshot& value);

}  // namespace strovel
