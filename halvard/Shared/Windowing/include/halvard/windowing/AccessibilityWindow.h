// AccessibilityWindow: a window of the list as an accessibility element, found by matching, to
// measure its corners, raise it and resize it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvard/geometry/Rectangle.h>
#include <halvard/geometry/Size.h>
#include <halvard/windowing/WindowListEntry.h>
#include <platform/accessibility/AccessibilityReads.h>
#include <platform/windows/ApplicationWindows.h>

namespace halvard::windowing {

// Holds no state of the window: every attribute is read when asked for. A value type; its
// operations may run on any thread (they block while the window manager or the application
// answers). The operations on many windows at once answer as the one-window operations would,
// and read each process's windows and each application's tree once, whatever the number of its
// windows.
//
//   if (auto window = AccessibilityWindow::matching(entry, windows, tree)) window->raise();
class AccessibilityWindow {
 public:
  // The application's accessibility tree waits this long at most for each answer.
  static constexpr double kMessagingTimeoutSeconds = 0.25;

  // The best-scoring window of the entry's process, or none (also when the process may not
  // read other applications' windows, or no window scores). Its corners are read through
  // `tree` (none: no tree, every window has plain corners).
  static std::optional<AccessibilityWindow> matching(
      const WindowListEntry& entry,
      const std::shared_ptr<platform::windows::ApplicationWindows>& windows,
      std::shared_ptr<platform::accessibility::AccessibilityReads> tree = nullptr);
  // matching() of each entry, in their order.
  static std::vector<std::optional<AccessibilityWindow>> matchingEach(
      const std::vector<WindowListEntry>& entries,
      const std::shared_ptr<platform::windows::ApplicationWindows>& windows,
      const std::shared_ptr<platform::accessibility::AccessibilityReads>& tree = nullptr);

  // How well a window of the entry's application matches it: 3 for the same title, else 2 for a
  // title that holds the entry's non-empty title; plus 1 when the origins differ by less than 5
  // points on each axis and 1 more when the sizes do too. 0 to 5.
  // A title that cannot be read scores nothing.
  static int matchScore(const WindowListEntry& entry, const std::optional<std::string>& title,
                        const std::optional<geometry::Rectangle>& frame);

  // The corner radius in points: 16 for a dialog or sheet and 0 full screen (the window
  // manager's subrole, tested first); else from the window's toolbar in the application's
  // accessibility tree: 26 above 50 points high or of a size that cannot be read, 20 up to 50;
  // 16 without a toolbar or when the window's children cannot be read.
  double cornerRadius() const;
  // cornerRadius() of each window, in their order.
  // REQUIRES: every window was matched through the same windows and tree.
  static std::vector<double> cornerRadii(const std::vector<AccessibilityWindow>& windows);
  // Activates the window; the outcome is not told.
  void raise() const;
  // True when the window took the size (width and height in points).
  bool resize(geometry::Size size) const;

  std::uint32_t windowId() const { return window_; }

 private:
  AccessibilityWindow(std::shared_ptr<platform::windows::ApplicationWindows> windows,
                      std::shared_ptr<platform::accessibility::AccessibilityReads> tree,
                      WindowListEntry window)
      : windows_(std::move(windows)),
        tree_(std::move(tree)),
        window_(static_cast<std::uint32_t>(window.windowId)),
        described_(std::move(window)) {}

  // One window of an application's tree, read once for all the windows matched against it.
  struct TreeWindow {
    platform::accessibility::Element element;
    std::optional<std::string> title;
    std::optional<geometry::Rectangle> frame;
  };
  // The windows of the process's application in the tree, in its order; none when the tree has
  // no application or its windows cannot be read.
  static std::optional<std::vector<TreeWindow>> treeWindowsOf(
      platform::accessibility::AccessibilityTree& tree, std::int32_t processId);
  // The radius from the toolbar of the tree's window that best matches the window, of the
  // windows of its application.
  double toolbarRadius(platform::accessibility::AccessibilityTree& tree,
                       const std::optional<std::vector<TreeWindow>>& treeWindows) const;

  std::shared_ptr<platform::windows::ApplicationWindows> windows_;
  std::shared_ptr<platform::accessibility::AccessibilityReads> tree_;
  std::uint32_t window_;
  // The window as the window manager tells it (process, title, client area), to find it in the
  // tree.
  WindowListEntry described_;
};

}  // namespace halvard::windowing
