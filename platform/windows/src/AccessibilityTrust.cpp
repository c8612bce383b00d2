/*
 * Answers that this process is trusted without asking the X server, through one stateless object
 * made on first use and shared by all callers.
 */
#include <platform/windows/AccessibilityTrust.h>

namespace platform::windows {
namespace {

class SystemAccessibilityTrust final : public AccessibilityTrust {
 public:
  bool isProcessTrusted() const override { return true; }
};

}  // namespace

std::shared_ptr<const AccessibilityTrust> AccessibilityTrust::system() {
  static const auto trust = std::make_shared<SystemAccessibilityTrust>();
  return trust;
}

}  // namespace platform::windows
