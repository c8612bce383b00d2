/*
 * Walks the ranges in order with one reader open at a time, and gives each decoded picture out
 * under its frame index. Callers share the current range, its reader and the handed-out flags
 * under one lock, so decoding is serial while the work on the frames need not be. Once the readers
 * have ended, the flags tell which frames never came.
 */
#include "SweepFrameSource.h"

#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteSweep.h>

namespace halvard::person_matte {

namespace pmedia = platform::media;

SweepFrameSource::SweepFrameSource(const media::VideoFile& video,
                                   const std::vector<pmedia::MediaTime>& frameTimes,
                                   std::vector<FrameRange> ranges,
                                   SweepFrameReader::Factory openReader)
    : video_(video),
      frameTimes_(frameTimes),
      ranges_(std::move(ranges)),
      openReader_(std::move(openReader)) {
  // A frame's flag sits at its index less the range's lower bound: frame 12 of a range from 10 is
  // flag 2.
  for (const FrameRange& range : ranges_) {
    handedOut_.emplace_back(static_cast<std::size_t>(range.count()), false);
  }
}

SweepFrameSource::~SweepFrameSource() {
  if (reader_) reader_->cancel();
}

std::optional<SweepFrameSource::Frame> SweepFrameSource::next(
    const std::function<bool()>& stopping) {
  std::lock_guard guard(lock_);
  const auto count = static_cast<std::int64_t>(frameTimes_.size());
  while (range_ < ranges_.size()) {
    // Asked again after each skipped sample and finished range, so a stop takes effect before the
    // next decode.
    if (stopping()) return std::nullopt;
    const FrameRange& frames = ranges_[range_];
    if (!reader_) {
      const pmedia::MediaTime start = frameTimes_[static_cast<std::size_t>(frames.lower)];
      // `upper` is exclusive, so its time ends the range. A range that reaches the last frame has
      // no such time and reads on to the end.
      const pmedia::MediaTime end = frames.upper >= count
                                        ? pmedia::MediaTime::positiveInfinity()
                                        : frameTimes_[static_cast<std::size_t>(frames.upper)];
      reader_ = openReader_(video_, start, end);
    }
    auto sample = reader_->next();
    if (!sample) {
      // Must be asked before the reader is dropped. On an error range_ stays put, so a further
      // call would open the same range again and the flags would skip what was already given out.
      const auto error = reader_->endError();
      reader_.reset();
      if (error) throw PersonMatteError::unreadableVideo(*error);
      ++range_;
      continue;
    }
    const auto& image = sample->imageBuffer();
    if (!image) continue;
    // A time that belongs to no frame becomes -1, below any range, and the bounds check drops it
    // along with pictures from outside the range.
    const auto index =
        PersonMatteSweep::frameIndex(sample->presentationTimeStamp(), frameTimes_).value_or(-1);
    if (index < frames.lower || index >= frames.upper) continue;
    std::vector<bool>& handed = handedOut_[range_];
    const auto at = static_cast<std::size_t>(index - frames.lower);
    if (handed[at]) continue;  // a picture the decoder showed twice
    handed[at] = true;
    return Frame{index, image};
  }
  return std::nullopt;
}

std::vector<std::int64_t> SweepFrameSource::missing() const {
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> frames;
  for (std::size_t r = 0; r < ranges_.size(); ++r) {
    for (std::int64_t i = ranges_[r].lower; i < ranges_[r].upper; ++i) {
      if (!handedOut_[r][static_cast<std::size_t>(i - ranges_[r].lower)]) frames.push_back(i);
    }
  }
  return frames;
}

}  // namespace halvard::person_matte
