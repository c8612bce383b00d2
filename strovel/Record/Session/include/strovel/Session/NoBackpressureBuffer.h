// NoBackpressureBuffer: offers each sample once and drops it, with a warning, when the consumer
// is not ready.
#pragma once

#include <atomic>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Session/BackpressureBuffer.h>

namespace strovel {

// Holds nothing: count() and partialFlush() are always 0. Thread-safe as far as the handler is.
class NoBackpressureBuffer : public BackpressureBuffer {
 public:
  NoBackpressureBuffer(const std::string& id, const platform::log::Logger& logger);

  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  std::int64_t count() const override { return 0; }
  std::int64_t append(const platform::media::SampleBuffer& sample) override;
  std::int64_t partialFlush() override { return 0; }
  std::int64_t droppedCount() const override { return dropped_.load(); }

 private:
  Handler handler_;
  platform::log::Logger logger_;
  std::string loggerSource_;
  std::atomic<std::int64_t> dropped_ = 0;
};

}  // namespace strovel
