// CountingSemaphore: a count of free places that wait() takes one of (blocking while none is
// free) and signal() gives back, for back-pressure between threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::concurrency {

// Threads: every operation from any thread.
//
//   CountingSemaphore pending(12);
//   pending.wait();                          // blocks while 12 jobs are out
//   queue.add([&] { work(); pending.signal(); });
class CountingSemaphore {
 public:
  // REQUIRES: initial >= 0.
  explicit CountingSemaphore(int64_t initial) : count_(initial) {}
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Takes one place, waiting without a time limit until one is free.
  void wait();
  // Takes one place when one is free at once.
  bool tryWait();
  // Gives one place back and wakes one waiter.
  void signal();
  int64_t value() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int64_t count_;  // guarded by mutex_
};

}  // namespace platform::concurrency
