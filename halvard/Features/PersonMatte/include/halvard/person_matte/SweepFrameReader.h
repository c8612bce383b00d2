// SweepFrameReader: the decoded BGRA frames of one time range of a video, in the decoder's
// order, as a sweep reads them; and the factory that opens one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <halvard/media/VideoFile.h>
#include <platform/media/AssetReader.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace halvard::person_matte {

// Used by one thread at a time.
class SweepFrameReader {
 public:
  virtual ~SweepFrameReader() = default;
  // The next sample, or nothing once the samples end.
  virtual std::optional<platform::media::SampleBuffer> next() = 0;
  // After the end: the error the reading ended with, if it ended with one.
  virtual std::optional<std::string> endError() const = 0;
  virtual void cancel() = 0;

  // Opens a reader over [start, end) (end may be +infinity) of the video's first video track.
  using Factory = std::function<std::unique_ptr<SweepFrameReader>(const media::VideoFile& video,
                                                                  platform::media::MediaTime start,
                                                                  platform::media::MediaTime end)>;

  // The platform reader: BGRA at the track's own size. Throws MediaError (noVideoTrack), the
  // reader's PlatformError, or PersonMatteError (unreadableVideo with the reader's error text,
  // empty when it has none) when reading does not start.
  static std::unique_ptr<SweepFrameReader> open(const media::VideoFile& video,
                                                platform::media::MediaTime start,
                                                platform::media::MediaTime end);
};

}  // namespace halvard::person_matte
