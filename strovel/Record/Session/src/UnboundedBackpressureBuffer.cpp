/*
 * Holds samples in arrival order until the handler takes them, with no limit on their number. Both
 * append and partialFlush offer the oldest sample first, stop at the first one refused and return
 * how many are still held. The handler runs under the exclusive lock, so it must not call back
 * into append, partialFlush or count.
 */
#include <strovel/Session/UnboundedBackpressureBuffer.h>

#include <mutex>

#include <strovel/Utilities/Logging/WithMetadata.h>

#include <strovel/Session/MediaTimeText.h>

namespace strovel {

UnboundedBackpressureBuffer::UnboundedBackpressureBuffer(const std::string& id,
                                                         const platform::log::Logger& logger)
    : handler_([](const platform::media::SampleBuffer&) {
        // Until setHandler is called samples are held, not lost.
        return BackpressureBufferHandlerResult::notReadyForItem;
      }),
      logger_(withMetadata(logger, {{"backpressureBuffer", "UnboundedBackpressureBuffer"}})),
      loggerSource_("UnboundedBackpressureBuffer: " + id) {}

void UnboundedBackpressureBuffer::setHandler(Handler handler) {
  std::unique_lock lock(mutex_);
  handler_ = std::move(handler);
}

std::int64_t UnboundedBackpressureBuffer::count() const {
  std::shared_lock lock(mutex_);
  return static_cast<std::int64_t>(array_.size());
}

void UnboundedBackpressureBuffer::handleItemsUntilFirstFailure() {
  while (!array_.empty()) {
    if (handler_(array_.front()) == BackpressureBufferHandlerResult::notReadyForItem) return;
    // Removed after the handler has returned: if it throws, this sample stays at the front and
    // those before it are already gone.
    array_.pop_front();
  }
}

std::int64_t UnboundedBackpressureBuffer::append(const platform::media::SampleBuffer& sample) {
  std::unique_lock lock(mutex_);
  // Queued before anything is handed over, so a new sample cannot overtake older ones still
  // waiting.
  array_.push_back(sample);
  handleItemsUntilFirstFailure();
  if (!array_.empty()) {
    logger_.notice("Experiencing backpressure, buffering.",
                   {{"itemsInBuffer", std::to_string(array_.size())},
                    {"oldestPTSInBuffer", secondsText(array_.front().presentationTimeStamp())},
                    {"newestPTSInBuffer", secondsText(sample.presentationTimeStamp())}},
                   loggerSource_);
  }
  return static_cast<std::int64_t>(array_.size());
}

std::int64_t UnboundedBackpressureBuffer::partialFlush() {
  std::unique_lock lock(mutex_);
  handleItemsUntilFirstFailure();
  if (!array_.empty()) {
    logger_.notice("Experiencing backpressure during flush.",
                   {{"itemsInBuffer", std::to_string(array_.size())},
                    {"oldestPTSInBuffer", secondsText(array_.front().presentationTimeStamp())}},
                   loggerSource_);
  }
  return static_cast<std::int64_t>(array_.size());
}

}  // namespace strovel
