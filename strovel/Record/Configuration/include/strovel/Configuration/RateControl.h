// RateControl: how a camera's video encoder holds its rate: a quality or an average bit rate.
//
// JSON: a one-key object naming the case, holding the case's fields:
//   {"quality": {"value": 0.65}}   {"averageBitRate": {"bitsPerSecond": 8000000}}
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel::configuration {

struct RateControl {
  static constexpr std::string_view kTypeName = "RateControl";

  struct Quality {
    double value;  // 0.0 to 1.0
    friend bool operator==(const Quality&, const Quality&) = default;
  };
  struct AverageBitRate {
    std::int64_t bitsPerSecond;
    friend bool operator==(const AverageBitRate&, const AverageBitRate&) = default;
  };

  std::variant<Quality, AverageBitRate> value;

  static RateControl quality(double value) { return RateControl{Quality{value}}; }
  static RateControl averageBitRate(std::int64_t bitsPerSecond) {
    return RateControl{AverageBitRate{bitsPerSecond}};
  }

  friend bool operator==(const RateControl&, const RateControl&) = default;
};

// Exactly one key must name a case (keys naming none are ignored); otherwise a type mismatch
// at the object's path: "Invalid number of keys found, expected one.".
void decode(const platform::json::Decoder& decoder, RateControl& out);
void encode(platform::json::Encoder& encoder, const RateControl& value);

}  // namespace strovel::configuration
