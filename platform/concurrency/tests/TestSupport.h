// Helpers shared by the concurrency tests: a latch-like event with a failure guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::concurrency::testing {

// Time-out that only guards against a hang; never a measure of speed.
inline constexpr std::chrono::seconds kGuard{20};

// A one-way flag that waits with a generous guard.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool isSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True if set within the guard.
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGuard, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace platform::concurrency::testing
