// Windows: the windows group: other applications' windows that can be recorded, a watch on
// them, and raising and resizing them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <halvard/windows/CapturableWindow.h>
#include <halvard/windows/CapturableWindowLister.h>
#include <native_bridge/GroupDescriptor.h>

namespace halvard::windows {

// Every operation goes through the process's shared lister. The listings are calls bound for its
// queue, and wait there without a thread each; raising and resizing are blocking work (they wait
// for the window manager). A listing whose X connection is lost fails with
// platform::windows::WindowsError(noConnection) naming the display.
struct Windows {
  Windows() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static std::vector<CapturableWindow> listCapturableWindows();
  static std::optional<CapturableWindow> getCapturableWindow(std::int64_t windowId);
  // Returns the stop function.
  static std::function<void()> watchCapturableWindows(
      double intervalMs, CapturableWindowLister::OnChange onChange,
      CapturableWindowLister::OnFailure onFailure = nullptr);
  // Throw WindowsError.
  static void bringWindowToFront(std::int64_t windowId);
  static void resizeWindow(std::int64_t windowId, double width, double height);
};

}  // namespace halvard::windows
