#include <platform/input/AccessibilityTrust.h>

#include <atomic>

namespace platform::input {
namespace {
// -1: no override; 0 and 1: the answer.
std::atomic<int> gOverride{-1};
}  // namespace

bool isProcessTrusted() {
  int value = gOverride.load();
  return value < 0 ? true : value == 1;
}

void setProcessTrustedForTesting(std::optional<bool> trusted) {
  gOverride.store(trusted ? (*trusted ? 1 : 0) : -1);
}

}  // namespace platform::input
