/*
 * Offers each sample to the handler once and drops it when refused, so nothing is stored and
 * append() returns 0 in both cases. Dropped samples are counted and logged.
 */
#include <strovel/Session/NoBackpressureBuffer.h>

#include <strovel/Utilities/Logging/WithMetadata.h>

#include <strovel/Session/MediaTimeText.h>

namespace strovel {

// The initial handler refuses everything, so append() can be called before a real handler is set;
// such samples count as dropped.
NoBackpressureBuffer::NoBackpressureBuffer(const std::string& id,
                                           const platform::log::Logger& logger)
    : handler_([](const platform::media::SampleBuffer&) {
        return BackpressureBufferHandlerResult::notReadyForItem;
      }),
      logger_(withMetadata(logger, {{"backpressureBuffer", "NoBackpressureBuffer"}})),
      loggerSource_("NoBackpressureBuffer: " + id) {}

std::int64_t NoBackpressureBuffer::append(const platform::media::SampleBuffer& sample) {
  if (handler_(sample) == BackpressureBufferHandlerResult::handledItem) return 0;
  // fetch_add returns the old value, so one is added to include this sample.
  const std::int64_t dropped = dropped_.fetch_add(1) + 1;
  logger_.warning("Experiencing backpressure, dropping frame.",
                  {{"presentationTime", secondsText(sample.presentationTimeStamp())},
                   {"droppedCount", std::to_string(dropped)}},
                  loggerSource_);
  return 0;
}

}  // namespace strovel
