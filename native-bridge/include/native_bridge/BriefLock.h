// lockBriefly, briefUniqueLock, BriefLockGuard: take a mutex that is only ever held for a few
// instructions, spinning before they sleep.
#pragma once

#include <mutex>

namespace native_bridge {

// A std::mutex goes to sleep in the kernel the moment it finds its lock taken, and the holder
// then has to wake it: far more than the few table operations the bridge does under its locks.
// Trying a little longer first keeps the reader and the workers off the futex when they meet.
inline void lockBriefly(std::mutex& mutex) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  mutex.lock();
}

// A std::unique_lock that owns `mutex`, taken with lockBriefly.
inline std::unique_lock<std::mutex> briefUniqueLock(std::mutex& mutex) {
  lockBriefly(mutex);
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

// std::lock_guard with lockBriefly.
class BriefLockGuard {
 public:
  explicit BriefLockGuard(std::mutex& mutex) : mutex_(mutex) { lockBriefly(mutex_); }
  ~BriefLockGuard() { mutex_.unlock(); }
  BriefLockGuard(const BriefLockGuard&) = delete;
  BriefLockGuard& operator=(const BriefLockGuard&) = delete;

 private:
  std::mutex& mutex_;
};

}  // namespace native_bridge
