// RepeatingTimer: runs a handler on a SerialQueue at a fixed interval until cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <platform/concurrency/SerialQueue.h>

namespace platform::concurrency {

// The first run is queued at once, the next ones every `interval` after the start. A handler
// still waiting on the queue is not queued a second time: a queue that falls behind skips
// deadlines instead of bunching them. After cancel() returns, the handler does not start again
// (a run already under way on the queue finishes). Every timer of the process shares one thread
// ("timer"), which only queues the runs: however many timers run, they cost no thread each.
//
// Threads: cancel() from any thread, any number of times; the destructor cancels. REQUIRES: the
// queue outlives the timer and every run it queued.
//
//   RepeatingTimer tick(queue, std::chrono::milliseconds(200), [&] { check(); });
//   ...
//   tick.cancel();
class RepeatingTimer {
 public:
  // REQUIRES: interval > 0.
  RepeatingTimer(SerialQueue& queue, std::chrono::steady_clock::duration interval,
                 std::function<void()> handler);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint64_t key_ = 0;  // its place on the timers' thread
};

}  // namespace platform::concurrency
