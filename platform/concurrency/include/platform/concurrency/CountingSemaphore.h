// CountingSemaphore: a count of free places that wait() takes one of (blocking while none is
// free) and signal() gives back, for back-pressure between threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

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

  // Takes one place, waiting without a time limit until one is free. Places go to waiters by
  // priority, the highest first, and in the order they came among equals.
  void wait(int64_t priority = 0);
  // Takes one place when one is free at once and nobody waits.
  bool tryWait();
  // Gives one place back, to the first waiter in line.
  void signal();
  int64_t value() const;
  // How many threads wait for a place now.
  int64_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int64_t count_;  // guarded by mutex_
  // (minus the priority, arrival): the first in line first; guarded by mutex_.
  using Waiter = std::pair<int64_t, uint64_t>;
  std::set<Waiter> waiters_;
  uint64_t nextArrival_ = 0;  // guarded by mutex_
};

}  // namespace platform::concurrency
