// SegmentTimes: when each media segment of an fMP4 recording starts by its own boxes, so that a
// playlist that lists them out of order can be read in the order of their times. Internal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/media/MediaTime.h"

namespace halvard::media::detail {

// The media timescale of each track of the movie box in the init segment open at `fd`, by
// track id. Boxes that are malformed, cut short or larger than a movie box can be end the walk;
// what was read by then is returned.
std::map<std::uint32_t, std::int32_t> trackTimescales(int fd);

// The earliest base media decode time (tfdt) among the track fragments of the first movie
// fragment in the media segment open at `fd`, on its track's timescale; none when the segment
// has no such fragment, a fragment of a track the init segment does not name, or a time that
// cannot be read.
std::optional<platform::media::MediaTime> segmentStartTime(
    int fd, const std::map<std::uint32_t, std::int32_t>& timescales);

}  // namespace halvard::media::detail
