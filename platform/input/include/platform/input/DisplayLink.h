// DisplayLink: a thread that calls a handler at a display's refresh rate (timerfd).
#pragma once

#include <functional>
#include <memory>

namespace platform::input {

// The handler runs on the link's own thread, one call at a time; its return value is the rate
// (Hz) for the following ticks. A rate that is not positive and finite (an X server that
// reports no refresh rate) means kFallbackRate.
//
// Threads: start() and stop() from any thread but the link's; stop() waits for a running
// handler call to end. REQUIRES: start() at most once.
class DisplayLink {
 public:
  static constexpr double kFallbackRate = 60;
  using Handler = std::function<double()>;

  DisplayLink();
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // Starts ticking at `rate`. Throws std::system_error when the timer cannot be made.
  void start(double rate, Handler handler);
  // Ends the ticks; later calls do nothing. False when the link never ran.
  bool stop();
  bool isRunning() const;

  // The tick interval for `rate`, in nanoseconds (kFallbackRate's for a rate without value).
  static long long intervalNs(double rate);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::input
