// SignalSources: the recorder's handlers for its five control signals, run on a run loop.
#pragma once

#include <functional>

#include <platform/concurrency/RunLoop.h>

namespace strovel {

// The five signals arrive through one signalfd watched by a run loop (the main one by
// default), so each handler runs there as an ordinary callback, in between the loop's other
// work, never in signal context. SIGUSR1 stands in for the information signal, which Linux
// lacks. The signals are blocked, not ignored: an ignored signal would be discarded before
// the signalfd could read it. Pending standard signals of one kind merge, so several sent
// before the loop reads them run the handler once.
//
// Keep the value for as long as the handlers are to stay in force. Dropping it stops the
// handlers but leaves the signals blocked.
//
// REQUIRES: the signals are blocked in every thread of the process, or some thread that does
// not block them takes their default action. Call blockControlSignals() on the main thread
// before any other thread starts; installSignalHandlers() blocks them again on its own thread.
//
//   blockControlSignals();  // first thing in main()
//   ...
//   SignalSources sources = installSignalHandlers(
//       [&] { logger.info("Installing signal handlers on process " + pid); },
//       onTerminate, onInterrupt, onStop, onContinuation, onInfo);
//   RunLoop::main().run();
class SignalSources {
 public:
  SignalSources() = default;
  SignalSources(SignalSources&& other) noexcept;
  SignalSources& operator=(SignalSources&& other) noexcept;
  SignalSources(const SignalSources&) = delete;
  SignalSources& operator=(const SignalSources&) = delete;
  ~SignalSources();

  bool isActive() const { return fd_ >= 0; }

 private:
  friend SignalSources installSignalHandlers(const std::function<void()>&, std::function<void()>,
                                             std::function<void()>, std::function<void()>,
                                             std::function<void()>, std::function<void()>,
                                             platform::concurrency::RunLoop&);
  void reset();

  int fd_ = -1;
  platform::concurrency::RunLoop::Watch watch_;
};

// SIGTERM, SIGINT, SIGTSTP, SIGCONT and SIGUSR1, in that order.
inline constexpr int kControlSignals[] = {15, 2, 20, 18, 10};

// Blocks the five control signals in the calling thread (threads started later inherit it).
void blockControlSignals();

// Ignores SIGPIPE for the whole process, so that a write to a pipe or socket whose reader has
// gone fails with EPIPE (and reaches the writer's error handling) instead of ending the process.
void ignoreBrokenPipe();

// Runs `prepare` first, then, signal by signal in the order above, blocks it and adds it to
// the signalfd. Throws std::system_error when the signalfd cannot be made.
SignalSources installSignalHandlers(
    const std::function<void()>& prepare, std::function<void()> onTerminate,
    std::function<void()> onInterrupt, std::function<void()> onStop,
    std::function<void()> onContinuation, std::function<void()> onInfo,
    platform::concurrency::RunLoop& loop = platform::concurrency::RunLoop::main());

}  // namespace strovel
