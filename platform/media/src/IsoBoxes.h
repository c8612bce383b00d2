// Reading of the ISO BMFF boxes that libavformat does not expose: each track's edit list with
// the timescales it needs. Internal.
#pragma once

#include <map>
#include <vector>

#include "platform/media/AssetTrack.h"

struct AVIOContext;

namespace platform::media::detail {

// The edit segments of every track that has an edit list, by track id, read from the movie box
// of the file behind `io` (which is left at an unspecified position). Malformed or truncated
// boxes end the walk; what was read by then is returned.
std::map<int, std::vector<EditSegment>> readEditLists(AVIOContext* io);

}  // namespace platform::media::detail
