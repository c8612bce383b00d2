// MediaTime: a rational time (value / timescale) with exact comparisons; MediaTimeRange: a start
// and a duration, with the range-to-range mapping of edit lists.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace platform::media {

// A time of value / timescale seconds. Invalid times (timescale 0) and the positive and negative
// infinities and the indefinite time are flags, so that no arithmetic ever divides by zero.
// Comparisons are exact (cross-multiplied in 128 bits); invalid and indefinite times order after
// every numeric one and equal each other.
class MediaTime {
 public:
  enum class Kind : uint8_t {
    invalid = 0,
    numeric,
    positiveInfinity,
    negativeInfinity,
    indefinite
  };

  constexpr MediaTime() = default;
  // REQUIRES: timescale > 0. A timescale of 0 or less gives an invalid time.
  constexpr MediaTime(int64_t value, int32_t timescale)
      : value_(value),
        timescale_(timescale),
        kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {}

  static constexpr MediaTime invalid() { return MediaTime(); }
  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr MediaTime positiveInfinity() { return special(Kind::positiveInfinity); }
  static constexpr MediaTime negativeInfinity() { return special(Kind::negativeInfinity); }
  static constexpr MediaTime indefinite() { return special(Kind::indefinite); }
  // The nearest time on `timescale` to `seconds`; not-a-number gives invalid, infinities give the
  // infinities, values beyond the 64-bit range saturate to them.
  static MediaTime fromSeconds(double seconds, int32_t timescale);

  constexpr Kind kind() const { return kind_; }
  constexpr bool isValid() const { return kind_ != Kind::invalid; }
  constexpr bool isNumeric() const { return kind_ == Kind::numeric; }
  constexpr int64_t value() const { return value_; }
  constexpr int32_t timescale() const { return timescale_; }

  // Seconds as a double: NaN for invalid and indefinite, +-inf for the infinities.
  double seconds() const;
  // The same instant on another timescale, rounded to nearest (halves away from zero).
  MediaTime convertedTo(int32_t timescale) const;

  MediaTime operator+(const MediaTime& other) const;
  MediaTime operator-(const MediaTime& other) const;

  std::strong_ordering operator<=>(const MediaTime& other) const;
  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }

  std::string debugDescription() const;

 private:
  static constexpr MediaTime special(Kind kind) {
    MediaTime t;
    t.kind_ = kind;
    return t;
  }

  int64_t value_ = 0;
  int32_t timescale_ = 0;
  Kind kind_ = Kind::invalid;
};

// A half-open range [start, start + duration).
struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  MediaTime end() const { return start + duration; }
  bool isEmpty() const { return !(duration > MediaTime::zero()); }
  // True when start <= time < end.
  bool containsTime(const MediaTime& time) const;
  bool operator==(const MediaTimeRange&) const = default;
};

// Maps `time` from `from` to `to` linearly: to.start + (time - from.start) * to.duration /
// from.duration, on a timescale shared by `time` and `to.start` (so no precision is lost to a
// coarser target), rounded to nearest. An empty source range gives to.start (the whole source
// collapses onto the start of the target); two ranges that both run to +infinity shift.
MediaTime mapTimeFromRangeToRange(const MediaTime& time, const MediaTimeRange& from,
                                  const MediaTimeRange& to);

// The flag bits of a media time as log lines name them: 1 valid (every valid time), plus 4
// positive infinity, 8 negative infinity or 16 indefinite; 2 is "has been rounded".
std::uint32_t mediaTimeFlags(const MediaTime& time);

// The names of the set bits 1 "valid", 2 "hasBeenRounded", 4 "positiveInfinity",
// 8 "negativeInfinity", 16 "indefinite", joined by ", "; left-over bits add
// "unknown flags:<value>"; no bit at all gives "<empty>".
std::string mediaTimeFlagsDescription(std::uint32_t flags);

// The log form "CMTime(seconds:1.5 timescale:2 value:3 flags:valid)": seconds in the shortest
// decimal text that reads back as the same double ("2.0" for whole numbers, "nan" without a
// numeric value).
std::string mediaTimeDescription(const MediaTime& time);

}  // namespace platform::media
