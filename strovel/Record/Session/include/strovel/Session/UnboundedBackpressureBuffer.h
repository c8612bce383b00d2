// UnboundedBackpressureBuffer: keeps every sample the consumer could not take yet, in order and
// without a limit, and offers them again, oldest first, on every later call.
#pragma once

#include <deque>
#include <shared_mutex>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Session/BackpressureBuffer.h>

namespace strovel {

// append() and partialFlush() run exclusively (the handler runs inside); count() is a shared
// read. A sample is removed as soon as it has been handed over, also when a later one makes
// the handler fail, so no sample is ever handed over twice.
class UnboundedBackpressureBuffer : public BackpressureBuffer {
 public:
  UnboundedBackpressureBuffer(const std::string& id, const platform::log::Logger& logger);

  void setHandler(Handler handler) override;
  std::int64_t count() const override;
  std::int64_t append(const platform::media::SampleBuffer& sample) override;
  std::int64_t partialFlush() override;

 private:
  // REQUIRES: mutex_ held exclusively. Hands over samples until the first refusal.
  void handleItemsUntilFirstFailure();

  mutable std::shared_mutex mutex_;
  std::deque<platform::media::SampleBuffer> array_;  // guarded by mutex_
  Handler handler_;                                  // guarded by mutex_
  platform::log::Logger logger_;
  std::string loggerSource_;
};

}  // namespace strovel
