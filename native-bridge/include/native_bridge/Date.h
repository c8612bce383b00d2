// Date: a point in time on the bridge, sent as ["$$tellaric:date", milliseconds since 1970].
#pragma once

#include <chrono>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace native_bridge {

// Kept as the milliseconds the wire carries, so a date read and written again is the same number
// (fractions of a millisecond included).
struct Date {
  static constexpr std::string_view kTypeName = "Date";

  double millisecondsSince1970 = 0;

  static Date fromSystemClock(std::chrono::system_clock::time_point time);
  std::chrono::system_clock::time_point toSystemClock() const;
  double secondsSince1970() const { return millisecondsSince1970 / 1000.0; }

  friend bool operator==(const Date&, const Date&) = default;
};

void decode(const platform::json::Decoder& decoder, Date& out);
void encode(platform::json::Encoder& encoder, const Date& date);

}  // namespace native_bridge
