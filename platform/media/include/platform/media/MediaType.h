// MediaType: the kind of a track or of a writer input.
#pragma once

#include <string>

namespace platform::media {

enum class MediaType { unknown = 0, video, audio, other };

// The four-letter identifier of a media type: "vide", "soun", "meta" for other, "????".
std::string mediaTypeIdentifier(MediaType type);

}  // namespace platform::media
