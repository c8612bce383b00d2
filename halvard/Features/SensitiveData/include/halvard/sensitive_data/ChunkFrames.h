// ChunkFrames: the decoded frames of one time range in presentation order, decoding only what
// its user needs, what other frames depend on and "event" frames (much larger than the recent
// delta frames); with the sample sources it reads from.
#pragma once

#include <platform/media/DecodingSession.h>
#include <platform/media/MediaTime.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/SampleBuffer.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvard::sensitive_data {

// What a sample says of itself; a source that says nothing gives none.
struct SampleAttachments {
  bool isNotSync = false;
  std::optional<bool> isDependedOnByOthers;  // none: not said
};

// One sample of a source: compressed (to decode) or already decoded (an image buffer).
struct ChunkSample {
  platform::media::SampleBuffer buffer;
  std::optional<SampleAttachments> attachments;
  int64_t totalSize = 0;
};

// A started reader of one time range. One thread at a time.
class ChunkSampleSource {
 public:
  virtual ~ChunkSampleSource() = default;
  // The next sample, or none at the end or on failure.
  virtual std::optional<ChunkSample> next() = 0;
  // Why it stopped, when it failed ("unknown error" when the reader gave no reason).
  virtual std::optional<std::string> failure() const = 0;
};

// Makes a new started source over the same range: decoded images when isDecoded, else
// compressed samples. Does not return on failure (the scan ends, see fail()).
using MakeChunkSource = std::function<std::unique_ptr<ChunkSampleSource>(bool isDecoded)>;

// The millisecond of a time: the exact ceiling of value × 1000 / timescale (1/10 s is 100).
int64_t frameMs(const platform::media::MediaTime& time);

struct ChunkFrame {
  std::shared_ptr<platform::media::PixelBuffer> image;  // NV12 video range, luma plane first
  double timeMs = 0;                                    // fractions kept
  int64_t frameMs = 0;                                  // the ceiling
  bool isEvent = false;
};

// Owned by the one thread that drains it; after next() answered none it is not used again.
class ChunkFrames {
 public:
  // widthPx × heightPx is the size every frame must have; a frame of another size is a failure.
  // declaresReordering: the track's coding says pictures are reordered (take the fall-back).
  ChunkFrames(MakeChunkSource makeReader, int64_t widthPx, int64_t heightPx,
              bool declaresReordering);

  // The next frame that others depend on, that isNeeded(frame millisecond) wants, or that is an
  // event frame; none when the range is exhausted or the reader failed (see failure()).
  // isNeeded is asked only about samples that may be skipped, in presentation order.
  std::optional<ChunkFrame> next(const std::function<bool(int64_t frameMs)>& isNeeded);

  int64_t decodedCount() const { return decodedCount_; }
  int64_t skippedCount() const { return skippedCount_; }
  int64_t eventCount() const { return eventCount_; }
  const std::optional<std::string>& failure() const { return failure_; }
  bool isDecodedByReader() const { return isDecodedByReader_; }

  // Whether a sample is an event frame; records a delta frame's size. Public for tests.
  bool noteSize(const ChunkSample& sample);

 private:
  bool makeSession(const std::shared_ptr<const platform::media::FormatDescription>& format);
  void takeFallback();
  std::optional<ChunkFrame> deliver(std::shared_ptr<platform::media::PixelBuffer> image,
                                    const platform::media::MediaTime& time, bool isEvent);

  MakeChunkSource makeReader_;
  std::unique_ptr<ChunkSampleSource> reader_;
  std::unique_ptr<platform::media::DecodingSession> session_;
  const int64_t widthPx_;
  const int64_t heightPx_;
  const bool declaresReordering_;
  bool isDecodedByReader_ = false;
  bool hasCheckedStream_ = false;
  // After a late switch to the fall-back: frames up to this time were delivered already.
  std::optional<platform::media::MediaTime> deliveredUpTo_;
  std::optional<platform::media::MediaTime> lastDelivered_;
  int64_t decodedCount_ = 0;
  int64_t skippedCount_ = 0;
  int64_t eventCount_ = 0;
  std::optional<std::string> failure_;
  std::deque<int64_t> recentSizes_;
};

}  // namespace halvard::sensitive_data
