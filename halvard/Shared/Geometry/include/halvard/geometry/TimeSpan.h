// TimeSpan: a stretch of time in milliseconds, on the owner's clock (a video's, a session's).
//
// Not validated: an end before the start is kept as it is. JSON: {"startTimeMs", "endTimeMs"},
// both numbers required when decoding, other members ignored.
#pragma once

#include <string_view>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::geometry {

struct TimeSpan {
  static constexpr std::string_view kTypeName = "TimeSpan";

  double startTimeMs = 0;
  double endTimeMs = 0;

  TimeSpan() = default;
  TimeSpan(double startTimeMs, double endTimeMs) : startTimeMs(startTimeMs), endTimeMs(endTimeMs) {}

  // Field-wise floating-point equality.
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;

  // The named type "TimeSpan", a structure of two numbers; built when asked for.
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const TimeSpan& span);
void decode(const platform::json::Decoder& decoder, TimeSpan& span);

}  // namespace halvard::geometry
