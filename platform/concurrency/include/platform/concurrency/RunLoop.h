// RunLoop: an event loop a thread parks in, running posted work, timers and fd callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::concurrency {

// A thread calls run() and stays there, running callbacks one at a time, until stop().
// Callbacks come from post(), from timers, and from file descriptors that became readable
// (for example a signalfd: the recorder's signal handlers run this way, in between the
// loop's other work). Each iteration runs the work posted so far (in order), then the timers
// that are due (earliest first), then the callbacks of readable descriptors. Callbacks run
// outside any task and with no lock held, so they may post, schedule and cancel freely.
// An exception escaping a callback is written to standard error and the loop goes on.
//
// Threads: everything but run() may be called from any thread. run() on one thread at a
// time. The destructor drops what is still queued. REQUIRES: not destroyed while run()
// runs.
//
//   RunLoop& loop = RunLoop::main();
//   auto watch = loop.watchReadable(signalFd, [&] { readSignalInfo(signalFd); onTerminate(); });
//   auto tick = loop.scheduleRepeating(std::chrono::seconds(1), [] { logStatus(); });
//   std::thread worker([&] { loop.post([&] { loop.stop(); }); });
//   loop.run();  // returns after the posted stop
//   tick.cancel();
//   watch.cancel();
class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // A scheduled timer. Copyable; cancel() from any thread, any number of times. After
  // cancel() returns, the callback does not start again (one already running on the loop's
  // thread finishes). An empty handle's cancel() does nothing.
  class Timer {
   public:
    Timer() = default;
    void cancel() const;
    // True until a one-shot timer has fired or the timer was cancelled.
    bool isActive() const;

   private:
    friend class RunLoop;
    Timer(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // A watched file descriptor; cancel() as for Timer. Cancel the watch before closing the
  // descriptor. A descriptor that turns out to be invalid (closed) is dropped from the loop
  // with a line on standard error.
  class Watch {
   public:
    Watch() = default;
    void cancel() const;
    bool isActive() const;

   private:
    friend class RunLoop;
    Watch(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The process's main loop, for the main thread to park in.
  static RunLoop& main();

  // Runs callbacks until stop(). A stop() that came while the loop was not running makes the
  // next run() return at once.
  void run();
  void stop();

  // True when called from the thread inside run().
  bool isCurrent() const noexcept;

  void post(std::function<void()> fn);

  // Runs `fn` once, `delay` from now.
  Timer schedule(Clock::duration delay, std::function<void()> fn);
  // Runs `fn` every `interval` (the first time `interval` from now) until cancelled. A loop
  // that falls behind skips the missed runs instead of bunching them. REQUIRES: interval > 0.
  Timer scheduleRepeating(Clock::duration interval, std::function<void()> fn);

  // Runs `onReadable` on the loop whenever `fd` is readable (or at end of file or error);
  // level-triggered, so the callback must read what is there.
  Watch watchReadable(int fd, std::function<void()> onReadable);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
