// MediaFacts: the duration, pixel size, frame rate and sound of any media file (movie, audio
// file, HLS recording or GIF).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace halvard::media {

struct MediaFacts {
  std::optional<double> durationMs;
  std::optional<int64_t> widthPx;
  std::optional<int64_t> heightPx;
  std::optional<double> framesPerSecond;
  bool hasAudio = false;

  bool operator==(const MediaFacts&) const = default;

  // Reads the properties only, never samples. A ".gif" goes to the GIF reader before any
  // existence test; any other missing file is MediaError::unreadable "no such file", and a file
  // that cannot be opened or read as media (a folder, a FIFO, a device, an empty, cut or random
  // file) or holds no track is MediaError::unreadable with the reason.
  static MediaFacts read(const std::filesystem::path& url);

 private:
  static MediaFacts readGif(const std::filesystem::path& url);
};

}  // namespace halvard::media
