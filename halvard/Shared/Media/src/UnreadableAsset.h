// throwIfUnreadable: an asset whose file could not be opened or parsed, refused as the media
// readers' unreadable error with the platform's reason. Internal.
#pragma once

#include <string>

#include "halvard/media/MediaError.h"
#include "platform/media/Asset.h"

namespace halvard::media {

// Throws MediaError::unreadable(path, reason) when `asset` failed to load. The reason is the
// platform's description without a leading "<path>: " or "cannot open <path>: ", which the
// error's own text already names.
inline void throwIfUnreadable(const platform::media::Asset& asset, const std::string& path) {
  const auto error = asset.loadError();
  if (!error) return;
  std::string reason = error->localizedDescription();
  for (const std::string& prefix : {asset.path() + ": ", "cannot open " + asset.path() + ": "}) {
    if (!asset.path().empty() && reason.rfind(prefix, 0) == 0) {
      reason.erase(0, prefix.size());
      break;
    }
  }
  throw MediaError::unreadable(path, reason.empty() ? "it is no media file" : reason);
}

}  // namespace halvard::media
