// TimeLogDescription: the text forms of media times and their flags in the kit's log lines.
#pragma once

#include <cstdint>
#include <string>

#include <platform/media/MediaTime.h>

namespace tarnwell {

// "CMTime(seconds:1.5 timescale:2 value:3 flags:valid)": seconds in the shortest decimal text
// that reads back as the same double ("2.0" for whole numbers, "nan" without a numeric value).
std::string logDescription(const platform::media::MediaTime& time);

// The names of the set bits 1 "valid", 2 "hasBeenRounded", 4 "positiveInfinity",
// 8 "negativeInfinity", 16 "indefinite", joined by ", "; left-over bits add
// "unknown flags:<value>"; no bit at all gives "<empty>".
std::string timeFlagsLogDescription(std::uint32_t flags);

// The flag bits of a media time: valid for every valid time, plus its infinity or indefinite.
std::uint32_t timeFlags(const platform::media::MediaTime& time);

}  // namespace tarnwell
