// AccessibilityReads: an accessibility tree on a loop of its own, for callers on any thread that
// read a few attributes of other applications' elements now and then (the window features).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <platform/accessibility/AccessibilityLoop.h>
#include <platform/accessibility/AccessibilityTree.h>

namespace platform::accessibility {

// The tree is made on the loop's thread at the first read (again at a later read when making it
// failed) and used there only; it goes with the loop when the object does.
//
// Threads: read() from any thread but the loop's own; reads run one at a time.
//
//   auto reads = AccessibilityReads::desktop(0.25);
//   std::optional<Size> size;
//   reads->read([&](AccessibilityTree& tree) { size = tree.size(element); });
class AccessibilityReads {
 public:
  using MakeTree = std::function<std::unique_ptr<AccessibilityTree>()>;

  AccessibilityReads(std::unique_ptr<AccessibilityLoop> loop, MakeTree makeTree);
  ~AccessibilityReads();
  AccessibilityReads(const AccessibilityReads&) = delete;
  AccessibilityReads& operator=(const AccessibilityReads&) = delete;

  // Runs `reads` with the tree on the loop's thread and returns once it ran; false, with nothing
  // run, when there is no tree. What `reads` throws is passed on.
  bool read(const std::function<void(AccessibilityTree&)>& reads);

  // The desktop's tree (AccessibilityTree::connectDesktop over $DISPLAY's window system) on a
  // loop "AXReads", each request to an application waiting at most `messagingTimeoutSeconds`
  // for its answer. The timeout holds for the process's every accessibility request.
  static std::unique_ptr<AccessibilityReads> desktop(double messagingTimeoutSeconds);

 private:
  std::mutex mutex_;  // one read at a time
  std::unique_ptr<AccessibilityLoop> loop_;
  MakeTree makeTree_;
  std::unique_ptr<AccessibilityTree> tree_;  // on the loop's thread only
};

}  // namespace platform::accessibility
