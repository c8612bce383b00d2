/*
 * Converts between the system clock and a double count of milliseconds since 1970, and carries
 * that count through JSON under one tag that encode and decode must share.
 */
#include <native_bridge/Date.h>

#include <native_bridge/TaggedValue.h>

namespace native_bridge {

Date Date::fromSystemClock(std::chrono::system_clock::time_point time) {
  // A double period keeps fractions: 1500 microseconds become 1.5.
  std::chrono::duration<double, std::milli> ms = time.time_since_epoch();
  return Date{ms.count()};
}

std::chrono::system_clock::time_point Date::toSystemClock() const {
  // The explicit cast is required from floating point to integer ticks, and truncates toward zero.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double, std::milli>(millisecondsSince1970)));
}

void decode(const platform::json::Decoder& decoder, Date& out) {
  auto payload = taggedContainer(decoder, "$$tellaric:date");
  out.millisecondsSince1970 = payload.decode<double>();
}

void encode(platform::json::Encoder& encoder, const Date& date) {
  auto payload = taggedContainer(encoder, "$$tellaric:date");
  payload.encode(date.millisecondsSince1970);
}

}  // namespace native_bridge
