// WindowList: the windows now on screen, front to back, read afresh on every call.
#pragma once

#include <optional>
#include <vector>

#include <halvard/windowing/WindowListEntry.h>

namespace platform::capture {
struct WindowInfo;
}

namespace halvard::windowing {

struct WindowList {
  WindowList() = delete;

  // The X server's mapped client windows ($DISPLAY), front to back; each one with content can
  // be recorded (sharing state 1; 0 for an InputOnly window). An unreachable server gives an
  // empty list; a connection lost during the listing throws platform::windows::WindowsError
  // (noConnection) naming the display, since the windows read until then are not the desktop.
  static std::vector<WindowListEntry> onScreenWindows();

  // One listed window as an entry; none without an owner process.
  static std::optional<WindowListEntry> entry(const platform::capture::WindowInfo& info);
};

}  // namespace halvard::windowing
