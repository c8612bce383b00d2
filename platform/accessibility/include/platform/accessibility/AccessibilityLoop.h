// AccessibilityLoop: the one thread an accessibility tree lives on, with its clock, posted work
// and timers.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::accessibility {

// Everything that touches a tree runs here, one piece at a time. The clock is the system's
// uptime in seconds (CLOCK_MONOTONIC) for the real loop, a scripted one in tests.
//
// Threads: every member from any thread. Work and timers run on the loop's thread.
//
//   auto loop = AccessibilityLoop::start("FocusTracker");
//   loop->invoke([&] { tree = AccessibilityTree... });      // waits
//   loop->postAfter(0.3, [&] { walkAgain(); });
class AccessibilityLoop {
 public:
  virtual ~AccessibilityLoop() = default;

  virtual double now() const = 0;
  virtual void post(std::function<void()> work) = 0;
  virtual void postAfter(double seconds, std::function<void()> work) = 0;
  // Runs `work` on the loop's thread and returns when it has run (at once when called there);
  // rethrows what it threw.
  virtual void invoke(const std::function<void()>& work) = 0;

  // A named thread running a GLib main context of its own (the context AT-SPI's connection is
  // attached to when a tree is made on it). The destructor stops it, dropping pending work.
  static std::unique_ptr<AccessibilityLoop> start(const std::string& threadName);
};

}  // namespace platform::accessibility
