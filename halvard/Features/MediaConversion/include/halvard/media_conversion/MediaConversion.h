// MediaConversion: the mediaConversion group: videos converted for editing and recordings'
// playlists flattened, each call in a process of its own.
#pragma once

#include <optional>
#include <string>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include "halvard/media_conversion/ConvertedMedia.h"

namespace halvard::media_conversion {

struct MediaConversion {
  MediaConversion() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Runs in the call's task; a cancelled task ends it with a cancellation error. Every progress
  // value goes to `onProgress` as it comes.
  static ConvertedMedia convertForEditing(
      const std::string& sourcePath, const std::string& videoOutputPath,
      const std::string& audioOutputPath,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
  static void flattenPlaylist(const std::string& playlistPath, const std::string& outputPath,
                              const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::media_conversion
