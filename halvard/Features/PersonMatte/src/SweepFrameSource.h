// SweepFrameSource: a sweep's frames read once, in order, from one reader at a time, and handed
// to whichever lane asks next; it keeps which frames it has handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/FrameRange.h>
#include <halvard/person_matte/SweepFrameReader.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace halvard::person_matte {

// Threads: next() from any thread (one reads at a time); the rest once the readers have ended.
class SweepFrameSource {
 public:
  struct Frame {
    std::int64_t index = 0;
    std::shared_ptr<platform::media::PixelBuffer> image;
  };

  // `ranges` in ascending order and apart (as mergeContiguous leaves them), inside `frameTimes`.
  SweepFrameSource(const media::VideoFile& video,
                   const std::vector<platform::media::MediaTime>& frameTimes,
                   std::vector<FrameRange> ranges, SweepFrameReader::Factory openReader);
  ~SweepFrameSource();

  // The next frame of the ranges not handed out yet, or nothing at the end of the last range or
  // once `stopping` answers true. Throws PersonMatteError (unreadableVideo) when a reader ends
  // with an error, and what opening a reader throws.
  std::optional<Frame> next(const std::function<bool()>& stopping);

  // The frames of the ranges never handed out, in order.
  std::vector<std::int64_t> missing() const;

 private:
  const media::VideoFile& video_;
  const std::vector<platform::media::MediaTime>& frameTimes_;
  const std::vector<FrameRange> ranges_;
  const SweepFrameReader::Factory openReader_;
  mutable std::mutex lock_;
  std::size_t range_ = 0;                     // the range being read, guarded by lock_
  std::unique_ptr<SweepFrameReader> reader_;  // its reader, once opened, guarded by lock_
  std::vector<std::vector<bool>> handedOut_;  // per range, guarded by lock_
};

}  // namespace halvard::person_matte
