// BackpressureBuffer: the queue policy between a session's samples and the writer input that
// consumes them.
#pragma once

#include <cstdint>
#include <functional>

#include <platform/media/SampleBuffer.h>
#include <strovel/Session/BackpressureBufferHandlerResult.h>

namespace strovel {

// The handler offers one sample to the consumer; it may throw, and the error reaches the
// caller of append() or partialFlush() unchanged. Samples are handed over strictly in the
// order they were appended.
class BackpressureBuffer {
 public:
  using Handler =
      std::function<BackpressureBufferHandlerResult(const platform::media::SampleBuffer&)>;

  virtual ~BackpressureBuffer() = default;
  // REQUIRES: set by the owner before the first append(); the default answers notReadyForItem.
  virtual void setHandler(Handler handler) = 0;
  // Samples held.
  virtual std::int64_t count() const = 0;
  // Offers `sample` after the ones held; yields the number still held.
  virtual std::int64_t append(const platform::media::SampleBuffer& sample) = 0;
  // Offers the held samples again; yields the number still held (0: empty).
  virtual std::int64_t partialFlush() = 0;
  // Samples given up because the consumer was not ready (a policy that drops).
  virtual std::int64_t droppedCount() const { return 0; }
};

}  // namespace strovel
