// Webcam: the options of a "webcam" channel: one camera.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/LogLevel.h>
#include <strovel/Configuration/VideoCodec.h>

namespace strovel::configuration {

struct Webcam {
  static constexpr std::string_view kTypeName = "Webcam";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::string deviceId;
  std::optional<std::int64_t> maximumWidth;  // widest capture format to choose, in pixels
  std::optional<VideoCodec> codec;           // this build only
  // The older build's encoder setting in bits per second, in place of `codec`.
  std::optional<std::int64_t> averageBitRate;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Webcam&, const Webcam&) = default;
};

void decode(const platform::json::Decoder& decoder, Webcam& out);
void encode(platform::json::Encoder& encoder, const Webcam& value);

}  // namespace strovel::configuration
