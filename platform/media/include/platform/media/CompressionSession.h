// CompressionSession: a real-time H.264 encoder session that takes two-plane 4:2:0 pictures
// from its own buffer pool and hands every coded picture to an output callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

// Statuses are signed 32-bit numbers: 0 is success, anything else a failure.
inline constexpr int32_t kCompressionOk = 0;
// The session's own refusals (the encoder's own failures are its negative error numbers).
inline constexpr int32_t kCompressionBadArgument = -12902;
inline constexpr int32_t kCompressionNoEncoder = -12908;
inline constexpr int32_t kCompressionInvalidated = -12903;
inline constexpr int32_t kCompressionEncodeFailed = -12911;

struct CompressionSessionSpec {
  int width = 0;   // REQUIRES: even, 16 ... 8192
  int height = 0;  // REQUIRES: even, 16 ... 8192
  bool fullRange = true;
};

// Lifecycle: create, set the properties, prepare(), then encodeFrame() any number of times,
// completeFrames() whenever every submitted picture must be out, invalidate() at the end (also
// done by the destructor). After invalidate() no callback runs again.
//
// Threads: the calls may come from any thread, one at a time. The output callback runs on the
// session's own thread, one picture after the other in submission order, possibly while
// encodeFrame() is called: it gets the reference value given with the picture, a status, and the
// coded sample (null when the picture produced none). The sample's data is the picture's NAL
// units, each behind a 4-byte big-endian length; its format description gives the SPS and PPS
// (h264ParameterSets(), index 0 and 1) when the encoder has made them.
//
//   auto session = X264CompressionSession::create(spec, onSample, &status);
//   session->setRealTime(true); ...; session->prepare();
//   auto buffer = session->pixelBufferPool()->createPixelBuffer();  // fill planes 0 and 1
//   session->encodeFrame(buffer, MediaTime(0, 30), MediaTime(1, 30), true, 0);
//   session->completeFrames();
class CompressionSession {
 public:
  using OutputCallback =
      std::function<void(uint64_t reference, int32_t status, const SampleBuffer* sample)>;

  virtual ~CompressionSession() = default;

  virtual int32_t setRealTime(bool on) = 0;
  virtual int32_t setProfileHighAutoLevel() = 0;
  virtual int32_t setEntropyCabac() = 0;
  virtual int32_t setAllowFrameReordering(bool allow) = 0;
  virtual int32_t setMaxKeyFrameInterval(int32_t frames) = 0;
  virtual int32_t setExpectedFrameRate(int32_t fps) = 0;
  // Colour primaries, transfer function and matrix, each ITU-R BT.709.
  virtual int32_t setColorBt709() = 0;
  // 0 (coarsest) ... 1 (best).
  virtual int32_t setQuality(float quality) = 0;
  virtual int32_t setAverageBitRate(int32_t bitsPerSecond) = 0;

  virtual int32_t prepare() = 0;
  // The pool of the session's source buffers (the session's pixel format and size); null when
  // the session has none. Valid while the session lives.
  virtual std::shared_ptr<PixelBufferPool> pixelBufferPool() = 0;
  // Queues one picture; the session keeps the buffer until it has coded it.
  virtual int32_t encodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                              MediaTime duration, bool forceKeyFrame, uint64_t reference) = 0;
  // Returns once the callback has run for every picture submitted before the call.
  virtual int32_t completeFrames() = 0;
  // Ends the session: queued pictures are dropped without callbacks. Idempotent.
  virtual void invalidate() = 0;
};

// A compressed sample as the sessions hand it out: `units` behind 4-byte lengths, described by an
// H.264 format description whose decoder configuration holds `sps` and `pps` (none when both are
// empty), presented at `presentationTime`.
SampleBuffer makeCompressedH264Sample(std::span<const uint8_t> lengthPrefixedUnits,
                                      std::span<const uint8_t> sps, std::span<const uint8_t> pps,
                                      int width, int height, MediaTime presentationTime,
                                      MediaTime duration, bool isSync);

// The NAL units of an Annex B stream (3- or 4-byte start codes), start codes removed, in order.
std::vector<std::span<const uint8_t>> annexBUnits(std::span<const uint8_t> annexB);

}  // namespace platform::media
