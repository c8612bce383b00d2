#include <strovel/Session/MediaPlaylistWriter.h>

#include <cmath>
#include <cstdio>

namespace strovel {

MediaPlaylistWriter::MediaPlaylistWriter(const std::filesystem::path& url,
                                         const platform::log::Logger& logger)
    : url_(url), fileWriter_(url), logger_(logger) {}

std::string MediaPlaylistWriter::entry(const Segment& segment,
                                       const platform::media::MediaTime& duration) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%1.5f", duration.seconds());
  return "#EXTINF:" + std::string(seconds) + "," + segment.title.value_or("") + "\n" +
         segment.filename + "\n";
}

void MediaPlaylistWriter::writeInitializationSegment(const std::string& filename,
                                                     std::int64_t targetDuration) {
  std::lock_guard lock(mutex_);
  FileHandle& file = fileWriter_.fileHandle();
  file.write(
      "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:" + std::to_string(targetDuration) +
      "\n#EXT-X-VERSION:6\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-MAP:URI=\"" +
      filename + "\"\n");
  contentOffset_ = file.offset();
}

void MediaPlaylistWriter::writeSegment(const Segment& segment) {
  std::lock_guard lock(mutex_);
  rewriteTail(segments_.empty() ? nullptr : &segments_.back(), &segment);
  // In the hot file now: also when the publish fails (a full disk has no room for the copy),
  // close() lists it, since it moves the hot file itself into place.
  segments_.push_back(segment);
  fileWriter_.synchronize();
  published_ = true;
}

bool MediaPlaylistWriter::close() {
  std::lock_guard lock(mutex_);
  if (segments_.empty()) {
    // A playlist is never published without a media segment.
    fileWriter_.discard();
    return false;
  }
  try {
    rewriteTail(&segments_.back(), nullptr);
  } catch (...) {
    // The playlist stays as last published.
    fileWriter_.discard();
    throw;
  }
  fileWriter_.close();
  return true;
}

bool MediaPlaylistWriter::isPublished() {
  std::lock_guard lock(mutex_);
  return published_;
}

void MediaPlaylistWriter::rewriteTail(const Segment* current, const Segment* next) {
  FileHandle& file = fileWriter_.fileHandle();
  fileWriter_.truncate(contentOffset_);
  std::uint64_t settled = contentOffset_;
  if (current) {
    platform::media::MediaTime duration = current->decodeDuration;
    if (next) {
      const platform::media::MediaTime untilNext = next->earliestPTS - current->earliestPTS;
      if (std::fabs((untilNext - current->decodeDuration).seconds()) <=
          kContiguityToleranceSeconds) {
        duration = untilNext;
      }
    }
    file.write(entry(*current, duration));
    settled = file.offset();
  }
  if (next) file.write(entry(*next, next->decodeDuration));
  file.write("#EXT-X-ENDLIST");
  // Only a tail that was written whole is settled: after a failure the next rewrite starts
  // again where this one did.
  contentOffset_ = settled;
}

}  // namespace strovel
