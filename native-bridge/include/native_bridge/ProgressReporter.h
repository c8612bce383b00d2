// ProgressReporter: passes progress from 0 to 1 to an optional callback, in steps.
#pragma once

#include <optional>

#include <native_bridge/JSCallback.h>

namespace native_bridge {

// Reports a value when it rose by at least `step` since the last report, and every value of 1 or
// more; NaN never. No clamping, no automatic first or last value. One task at a time.
//
//   ProgressReporter progress(onProgress, 0.005);
//   for (...) progress.report(done / total);
class ProgressReporter {
 public:
  ProgressReporter(std::optional<JSCallback<double>> callback, double step)
      : callback_(std::move(callback)), step_(step) {}

  void report(double value) {
    if (!callback_ || !callback_->valid()) return;
    if (value >= 1.0 || value - lastReported_ >= step_) {
      lastReported_ = value;
      (*callback_)(value);
    }
  }

 private:
  std::optional<JSCallback<double>> callback_;
  double step_;
  double lastReported_ = -1.0;
};

}  // namespace native_bridge
