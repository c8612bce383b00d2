// ScreenVideo: a session's screen video (a movie or an HLS playlist) with its screen geometry.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <halvard/recordings/RecorderSessionEntry.h>
#include <halvard/recordings/ScreenGeometry.h>

namespace halvard::recordings {

class ScreenVideo {
 public:
  ScreenVideo(std::filesystem::path url, ScreenGeometry geometry)
      : url_(std::move(url)), geometry_(std::move(geometry)) {}

  // Builds the screen video of one screen session of a recorder of kind `recorderType`
  // ("display", "legacyDisplay" or "window"). Never throws: nothing when the session names no
  // output file (or a name outside the folder), when a display session lacks "bounds" or a
  // "recordingScale" above 0, or when a window session's changes file is unnamed, unreadable,
  // malformed or empty. Reads the window changes file on the calling thread.
  static std::optional<ScreenVideo> make(const RecorderSessionEntry& session,
                                         std::string_view recorderType,
                                         const std::filesystem::path& folderURL);

  // The folder joined with the session's "outputFilename"; not opened or checked here.
  const std::filesystem::path& url() const { return url_; }
  const ScreenGeometry& geometry() const { return geometry_; }

 private:
  std::filesystem::path url_;
  ScreenGeometry geometry_;
};

}  // namespace halvard::recordings
