// AccessibilityWindow: a window of the list as an accessibility element, found by matching, to
// measure its corners, raise it and resize it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <halvard/geometry/Rectangle.h>
#include <halvard/geometry/Size.h>
#include <halvard/windowing/WindowListEntry.h>
#include <platform/windows/ApplicationWindows.h>

namespace halvard::windowing {

// Holds no state of the window: every attribute is read when asked for. A value type; its
// operations may run on any thread (they block while the window manager answers).
//
//   if (auto window = AccessibilityWindow::matching(entry, windows)) window->raise();
class AccessibilityWindow {
 public:
  // The best-scoring window of the entry's process, or none (also when the process may not
  // read other applications' windows, or no window scores).
  static std::optional<AccessibilityWindow> matching(
      const WindowListEntry& entry,
      const std::shared_ptr<platform::windows::ApplicationWindows>& windows);

  // How well a window of the entry's application matches it: 3 for the same title, else 2 for a
  // title that holds the entry's non-empty title; plus 1 when the origins differ by less than 5
  // points on each axis and 1 more when the sizes do too. 0 to 5.
  static int matchScore(const WindowListEntry& entry, const std::string& title,
                        const std::optional<geometry::Rectangle>& frame);

  // The corner radius in points from the window's subrole: 16 for a dialog or sheet, 0 full
  // screen, else 16 (X11 windows show no toolbar child).
  double cornerRadius() const;
  // Activates the window; the outcome is not told.
  void raise() const;
  // True when the window took the size (width and height in points).
  bool resize(geometry::Size size) const;

  std::uint32_t windowId() const { return window_; }

 private:
  AccessibilityWindow(std::shared_ptr<platform::windows::ApplicationWindows> windows,
                      std::uint32_t window)
      : windows_(std::move(windows)), window_(window) {}

  std::shared_ptr<platform::windows::ApplicationWindows> windows_;
  std::uint32_t window_;
};

}  // namespace halvard::windowing
