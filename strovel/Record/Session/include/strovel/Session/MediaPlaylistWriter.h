// MediaPlaylistWriter: keeps an HLS media playlist (RFC 8216) of fragmented MP4 segments that
// is complete and ended at its path after every update, and closes it with exact durations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>
#include <strovel/Utilities/AtomicFileWriter.h>

namespace strovel {

// Every operation runs under one lock; the file is published through AtomicFileWriter, so
// readers of the playlist only ever see a whole version, and every version lists at least one
// media segment and ends with "#EXT-X-ENDLIST": nothing is published before the first media
// segment. Each update rewrites only the provisional tail (the newest entry, written with its
// own duration, and the end tag). An entry lasts up to the next segment's start when that
// follows on from it; across a gap (a segment that was never listed) it keeps its own duration.
class MediaPlaylistWriter {
 public:
  struct Segment {
    std::string filename;
    platform::media::MediaTime earliestPTS;
    platform::media::MediaTime decodeDuration;
    std::int64_t byteCount = 0;
    std::optional<std::string> title;
  };

  // Throws StrovelError internalError when the playlist, its hot file or its intermediate file
  // already exists.
  MediaPlaylistWriter(const std::filesystem::path& url, const platform::log::Logger& logger);

  const std::filesystem::path& url() const { return url_; }

  // Writes the header, which is published with the first media segment. Throws on a file
  // error.
  void writeInitializationSegment(const std::string& filename, std::int64_t targetDuration);
  // Lists the previous segment with its exact duration (up to this one's start) and this one
  // provisionally, and publishes. Throws on a file error; when only the publish failed, the
  // segment stays in the hot file, and the playlist that close() publishes lists it.
  void writeSegment(const Segment& segment);
  // Settles the last entry with its own duration and publishes a last time, moving the hot
  // file into place; true then. Without a media segment there is nothing to publish: the hot
  // file goes, no playlist is made, and the answer is false. Throws on a file error; the hot
  // file is then removed and the playlist stays as last published (none when nothing was).
  bool close();
  // Whether a version listing a media segment has been published.
  bool isPublished();

  // A next segment that starts within this of where a segment ends follows on from it.
  static constexpr double kContiguityToleranceSeconds = 0.5;

 private:
  // REQUIRES: mutex_ held. Settles `current` (when given) and lists `next` provisionally in
  // the hot file. A failure leaves the tail to be rewritten from where it began.
  void rewriteTail(const Segment* current, const Segment* next);
  static std::string entry(const Segment& segment, const platform::media::MediaTime& duration);

  std::mutex mutex_;
  std::filesystem::path url_;
  AtomicFileWriter fileWriter_;
  std::vector<Segment> segments_;    // guarded by mutex_
  std::uint64_t contentOffset_ = 0;  // guarded by mutex_
  bool published_ = false;           // guarded by mutex_
  platform::log::Logger logger_;
};

}  // namespace strovel
