#include "platform/concurrency/CountingSemaphore.h"

namespace platform::concurrency {

void CountingSemaphore::wait() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool CountingSemaphore::tryWait() {
  std::lock_guard lock(mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

void CountingSemaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  freed_.notify_one();
}

int64_t CountingSemaphore::value() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace platform::concurrency
