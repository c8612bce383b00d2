/*
 * Maps each media type to a four-character code; unknown and values outside the enumeration give
 * four question marks.
 */
#include "platform/media/MediaType.h"

namespace platform::media {

std::string mediaTypeIdentifier(MediaType type) {
  switch (type) {
    case MediaType::video:
      return "vide";
    case MediaType::audio:
      return "soun";
    case MediaType::other:
      return "meta";
    case MediaType::unknown:
      break;
  }
  return "????";
}

}  // namespace platform::media
