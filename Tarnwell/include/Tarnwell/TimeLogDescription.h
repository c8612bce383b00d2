// TimeLogDescription: the text forms of media times and their flags in the kit's log lines.
#pragma once

#include <cstdint>
#include <string>

#include <platform/media/MediaTime.h>

namespace tarnwell {

// "CMTime(seconds:1.5 timescale:2 value:3 flags:valid)": seconds in the shortest decimal text
// that reads back as the same double ("2.0" for whole numbers, "nan" without a numeric value).
inline std::string logDescription(const platform::media::MediaTime& time) {
  return platform::media::mediaTimeDescription(time);
}

// The names of the set bits 1 "valid", 2 "hasBeenRounded", 4 "positiveInfinity",
// 8 "negativeInfinity", 16 "indefinite", joined by ", "; left-over bits add
// "unknown flags:<value>"; no bit at all gives "<empty>".
inline std::string timeFlagsLogDescription(std::uint32_t flags) {
  return platform::media::mediaTimeFlagsDescription(flags);
}

// The flag bits of a media time: valid for every valid time, plus its infinity or indefinite.
inline std::uint32_t timeFlags(const platform::media::MediaTime& time) {
  return platform::media::mediaTimeFlags(time);
}

}  // namespace tarnwell
