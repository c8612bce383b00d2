#include <platform/accessibility/ScriptedAccessibilityLoop.h>

namespace platform::accessibility {

void ScriptedAccessibilityLoop::post(std::function<void()> work) {
  posted_.push_back(std::move(work));
}

void ScriptedAccessibilityLoop::postAfter(double seconds, std::function<void()> work) {
  timers_.emplace(std::make_pair(now_ + (seconds > 0 ? seconds : 0), sequence_++), std::move(work));
}

void ScriptedAccessibilityLoop::runPending() {
  while (!posted_.empty()) {
    auto batch = std::move(posted_);
    posted_.clear();
    for (auto& work : batch) work();
  }
}

void ScriptedAccessibilityLoop::advance(double seconds) {
  double until = now_ + seconds;
  runPending();
  while (!timers_.empty() && timers_.begin()->first.first <= until) {
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    node.mapped()();
    runPending();
  }
  now_ = until;
}

std::vector<double> ScriptedAccessibilityLoop::timerTimes() const {
  std::vector<double> times;
  for (const auto& [key, work] : timers_) times.push_back(key.first);
  return times;
}

}  // namespace platform::accessibility
