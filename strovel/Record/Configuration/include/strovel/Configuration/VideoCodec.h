// VideoCodec: the codec of a camera's movie, H.264 or HEVC, each with an optional rate control.
//
// JSON: a one-key object naming the case: {"h264": {}}, {"hevc": {"rateControl": {...}}}.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/RateControl.h>

namespace strovel::configuration {

struct VideoCodec {
  static constexpr std::string_view kTypeName = "VideoCodec";

  struct H264 {
    std::optional<RateControl> rateControl;  // absent: the encoder's own rate
    friend bool operator==(const H264&, const H264&) = default;
  };
  struct Hevc {
    std::optional<RateControl> rateControl;
    friend bool operator==(const Hevc&, const Hevc&) = default;
  };

  std::variant<H264, Hevc> value;

  static VideoCodec h264(std::optional<RateControl> rateControl = std::nullopt) {
    return VideoCodec{H264{std::move(rateControl)}};
  }
  static VideoCodec hevc(std::optional<RateControl> rateControl = std::nullopt) {
    return VideoCodec{Hevc{std::move(rateControl)}};
  }

  friend bool operator==(const VideoCodec&, const VideoCodec&) = default;
};

// As for RateControl: exactly one key naming a case, else "Invalid number of keys found,
// expected one.".
void decode(const platform::json::Decoder& decoder, VideoCodec& out);
void encode(platform::json::Encoder& encoder, const VideoCodec& value);

}  // namespace strovel::configuration
