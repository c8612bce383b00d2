/*
 * Hands out a chunk's frames one by one, decoding the samples itself while they come in
 * presentation order and leaving the decoding to a second reader otherwise. next pulls a sample,
 * notes its size, settles who decodes it and drops frames that nothing depends on when the caller
 * does not need them. The switch to the second reader holds for the rest of the chunk. Once the
 * samples end or a frame has the wrong size, reader_ is gone and further calls return nothing.
 */
#include <halvard/sensitive_data/ChunkFrames.h>

#include <algorithm>
#include <vector>

namespace halvard::sensitive_data {

using platform::media::MediaTime;
using platform::media::PixelBuffer;

int64_t frameMs(const MediaTime& time) {
  if (!time.isNumeric())
    return time.kind() == MediaTime::Kind::negativeInfinity ? INT64_MIN : INT64_MAX;
  const __int128 n = __int128(time.value()) * 1000;
  const __int128 d = time.timescale();
  __int128 q = n / d;
  // Rounding goes up to the next millisecond: 1/30 s is 33.3 ms and gives 34, while -1/30 s
  // truncates to -33, which is upwards already.
  if (n % d != 0 && n > 0) ++q;  // division truncates toward zero: up for positive times only
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return int64_t(q);
}

ChunkFrames::ChunkFrames(MakeChunkSource makeReader, int64_t widthPx, int64_t heightPx,
                         bool declaresReordering)
    : makeReader_(std::move(makeReader)),
      widthPx_(widthPx),
      heightPx_(heightPx),
      declaresReordering_(declaresReordering) {
  reader_ = makeReader_(false);
}

bool ChunkFrames::noteSize(const ChunkSample& sample) {
  // A sample not marked isNotSync may be a sync sample, whose large size would raise the median,
  // so it stays out of the window.
  if (!sample.attachments || !sample.attachments->isNotSync) return false;
  const int64_t size = sample.totalSize;
  bool isEvent = false;
  if (recentSizes_.size() >= 8) {
    std::vector<int64_t> sorted(recentSizes_.begin(), recentSizes_.end());
    std::sort(sorted.begin(), sorted.end());
    // An event is larger than three times the median of the last 8 to 32 sizes and than 6000
    // bytes: a median of 1500 gives 4500, raised to 6000.
    int64_t threshold = 3 * sorted[sorted.size() / 2];
    if (threshold <= 6000) threshold = 6000;
    isEvent = size > threshold;
  }
  if (recentSizes_.size() == 32) recentSizes_.pop_front();
  recentSizes_.push_back(size);
  return isEvent;
}

bool ChunkFrames::makeSession(
    const std::shared_ptr<const platform::media::FormatDescription>& format) {
  if (session_) {
    if (session_->canAccept(*format)) return true;
    session_.reset();
  }
  session_ = platform::media::DecodingSession::make(format);
  return session_ != nullptr;
}

void ChunkFrames::takeFallback() {
  isDecodedByReader_ = true;
  session_.reset();
  // The new reader goes over the samples again from its start, and this mark lets next pass over
  // what was already handed out.
  deliveredUpTo_ = lastDelivered_;
  reader_ = makeReader_(true);
}

std::optional<ChunkFrame> ChunkFrames::deliver(std::shared_ptr<PixelBuffer> image,
                                               const MediaTime& time, bool isEvent) {
  if (image->width() != widthPx_ || image->height() != heightPx_) {
    failure_ = "a decoded frame of " + std::to_string(image->width()) + "x" +
               std::to_string(image->height()) + " in a video of " + std::to_string(widthPx_) +
               "x" + std::to_string(heightPx_);
    reader_.reset();
    return std::nullopt;
  }
  ++decodedCount_;
  lastDelivered_ = time;
  return ChunkFrame{std::move(image), time.seconds() * 1000, frameMs(time), isEvent};
}

std::optional<ChunkFrame> ChunkFrames::next(const std::function<bool(int64_t)>& isNeeded) {
  while (reader_) {
    std::optional<ChunkSample> sample = reader_->next();
    if (!sample) {
      failure_ = reader_->failure();
      reader_.reset();
      return std::nullopt;
    }
    if (sample->buffer.numSamples() == 0) continue;
    const MediaTime pts = sample->buffer.presentationTimeStamp();
    const bool isEvent = noteSize(*sample);
    if (isDecodedByReader_) {
      const auto& image = sample->buffer.imageBuffer();
      if (!image) continue;
      // After a late switch, what the first reader delivered is not delivered twice.
      if (deliveredUpTo_ && pts <= *deliveredUpTo_) continue;
      return deliver(image, pts, isEvent);
    }
    const MediaTime dts = sample->buffer.decodeTimeStamp();
    const bool reorders = dts.isNumeric() && dts != pts;
    if (!hasCheckedStream_) {
      hasCheckedStream_ = true;
      const auto& format = sample->buffer.formatDescription();
      if (declaresReordering_ || reorders || !format || !makeSession(format)) {
        takeFallback();
        continue;
      }
    } else if (reorders) {
      // Pictures out of presentation order that the coding did not announce: our decoder would
      // hand them out in the wrong order, so the reader decodes the rest.
      takeFallback();
      continue;
    }
    // A missing mark counts as depended on: leaving out a frame that later ones refer to would
    // break their decoding.
    const bool dependedOn =
        !sample->attachments || sample->attachments->isDependedOnByOthers.value_or(true);
    if (!dependedOn) {
      if (isNeeded(frameMs(pts))) {
        // decode below
      } else if (isEvent) {
        // A frame of conspicuous size goes on to be decoded though its time is not needed, as the
        // size hints at a change in the picture.
        ++eventCount_;
      } else {
        ++skippedCount_;
        continue;
      }
    }
    const auto& format = sample->buffer.formatDescription();
    if (!format || !makeSession(format)) continue;
    std::shared_ptr<PixelBuffer> image = session_->decode(sample->buffer);
    if (!image) continue;
    return deliver(std::move(image), pts, isEvent);
  }
  return std::nullopt;
}

}  // namespace halvard::sensitive_data
