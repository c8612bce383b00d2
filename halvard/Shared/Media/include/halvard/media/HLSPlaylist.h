// HLSPlaylist: the files of an fMP4 HLS recording as its media playlist names them: the init
// segment and the media segments with their stated durations.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace halvard::media {

struct HLSPlaylist {
  struct Segment {
    std::filesystem::path url;
    double statedDurationSeconds = 0;  // 0 when the playlist states none
    bool operator==(const Segment&) const = default;
  };

  std::filesystem::path url;
  std::filesystem::path initializationSegmentURL;
  std::vector<Segment> segments;

  // The most a playlist file may hold: a day of the recorder's 2-second segments takes about
  // 3 MB.
  static constexpr size_t kMaxBytes = size_t(64) << 20;

  // Whether `url` names a playlist by its extension (".m3u8", in any case): how the service
  // tells an HLS recording from a plain movie. Looks at the name only.
  static bool namesPlaylist(const std::filesystem::path& url);

  // Reads the playlist file at `url`. Throws platform::media::PlatformError when the file
  // cannot be read as UTF-8 text (also when it is no regular file, a FIFO say, or holds more
  // than kMaxBytes), MediaError::notAnFMP4Playlist when it names no init segment, and
  // MediaError::unreadable when it names a file outside its folder (an absolute name or one
  // with a ".." component; PlaylistVirtualFile refuses links that lead out).
  static HLSPlaylist read(const std::filesystem::path& url);
  // The same from text already read; `url` locates the folder.
  static HLSPlaylist parse(const std::filesystem::path& url, std::string_view text);
};

}  // namespace halvard::media
