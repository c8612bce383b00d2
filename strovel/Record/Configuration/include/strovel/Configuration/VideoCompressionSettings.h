// VideoCompressionSettings: the settings a display channel gives its video encoder; each one is
// left to the encoder's default when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/H264ProfileLevel.h>

namespace strovel::configuration {

struct VideoCompressionSettings {
  static constexpr std::string_view kTypeName = "VideoCompressionSettings";

  std::optional<std::int64_t> averageBitRate;       // bits per second
  std::optional<double> quality;                    // 0.0 to 1.0
  std::optional<std::int64_t> maxKeyFrameInterval;  // frames
  std::optional<H264ProfileLevel> profileLevel;

  friend bool operator==(const VideoCompressionSettings&,
                         const VideoCompressionSettings&) = default;
};

void decode(const platform::json::Decoder& decoder, VideoCompressionSettings& out);
void encode(platform::json::Encoder& encoder, const VideoCompressionSettings& value);

}  // namespace strovel::configuration
