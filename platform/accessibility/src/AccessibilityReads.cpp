#include <platform/accessibility/AccessibilityReads.h>

#include <platform/windows/WindowSystem.h>
#include <platform/windows/WindowsError.h>

namespace platform::accessibility {

AccessibilityReads::AccessibilityReads(std::unique_ptr<AccessibilityLoop> loop, MakeTree makeTree)
    : loop_(std::move(loop)), makeTree_(std::move(makeTree)) {}

AccessibilityReads::~AccessibilityReads() {
  // The tree belongs to the loop's thread: it goes there, before the loop ends.
  loop_->invoke([this] { tree_.reset(); });
}

bool AccessibilityReads::read(const std::function<void(AccessibilityTree&)>& reads) {
  std::lock_guard lock(mutex_);
  bool ran = false;
  loop_->invoke([&] {
    if (!tree_) tree_ = makeTree_();
    if (!tree_) return;
    ran = true;
    reads(*tree_);
  });
  return ran;
}

std::unique_ptr<AccessibilityReads> AccessibilityReads::desktop(double messagingTimeoutSeconds) {
  return std::make_unique<AccessibilityReads>(
      AccessibilityLoop::start("AXReads"),
      [messagingTimeoutSeconds]() -> std::unique_ptr<AccessibilityTree> {
        std::unique_ptr<platform::windows::WindowSystem> windows;
        try {
          windows = platform::windows::WindowSystem::connect();
        } catch (const platform::windows::WindowsError&) {
          return nullptr;
        }
        return AccessibilityTree::connectDesktop(std::move(windows), messagingTimeoutSeconds);
      });
}

}  // namespace platform::accessibility
