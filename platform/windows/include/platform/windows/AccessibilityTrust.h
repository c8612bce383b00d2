// AccessibilityTrust: whether this process may read and act on other applications' windows.
#pragma once

#include <memory>

namespace platform::windows {

// X11 has no such grant: the system's answer is always true. SimulatedAccessibilityTrust gives
// a fixed answer, for tests of what an untrusted process sees. Threads: any.
class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  virtual bool isProcessTrusted() const = 0;

  static std::shared_ptr<const AccessibilityTrust> system();
};

class SimulatedAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit SimulatedAccessibilityTrust(bool trusted) : trusted_(trusted) {}
  bool isProcessTrusted() const override { return trusted_; }

 private:
  bool trusted_;
};

}  // namespace platform::windows
