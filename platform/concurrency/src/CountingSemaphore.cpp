#include "platform/concurrency/CountingSemaphore.h"

namespace platform::concurrency {

void CountingSemaphore::wait(int64_t priority) {
  std::unique_lock lock(mutex_);
  const Waiter me{-priority, nextArrival_++};
  waiters_.insert(me);
  freed_.wait(lock, [&] { return count_ > 0 && *waiters_.begin() == me; });
  waiters_.erase(waiters_.begin());
  --count_;
  // The next waiter in line may take a place that is still free.
  if (count_ > 0 && !waiters_.empty()) freed_.notify_all();
}

bool CountingSemaphore::tryWait() {
  std::lock_guard lock(mutex_);
  if (count_ <= 0 || !waiters_.empty()) return false;
  --count_;
  return true;
}

void CountingSemaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
    if (waiters_.empty()) return;
  }
  // Every waiter looks: only the first in line takes the place.
  freed_.notify_all();
}

int64_t CountingSemaphore::value() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int64_t CountingSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return int64_t(waiters_.size());
}

}  // namespace platform::concurrency
