// ScriptedAccessibilityLoop: a loop for tests, run by the test's own thread on a clock the test
// moves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <platform/accessibility/AccessibilityLoop.h>

namespace platform::accessibility {

// Nothing runs by itself: runPending() runs the posted work, advance() moves the clock and runs
// the timers that fall due on the way (each at its own time, in order), with the work they post.
// invoke() runs at once on the caller's thread.
//
// Threads: the test's thread only.
class ScriptedAccessibilityLoop final : public AccessibilityLoop {
 public:
  explicit ScriptedAccessibilityLoop(double start = 1000) : now_(start) {}

  double now() const override { return now_; }
  void post(std::function<void()> work) override;
  void postAfter(double seconds, std::function<void()> work) override;
  void invoke(const std::function<void()>& work) override { work(); }

  void runPending();
  void advance(double seconds);
  // The times of the timers not yet run.
  std::vector<double> timerTimes() const;

 private:
  double now_;
  std::vector<std::function<void()>> posted_;
  std::uint64_t sequence_ = 0;
  std::map<std::pair<double, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace platform::accessibility
