// ShareableContent: a snapshot of what can be captured: displays, windows and applications.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/capture/Displays.h>
#include <platform/capture/ScreenRect.h>

namespace platform::capture {

struct WindowInfo {
  std::uint32_t windowId = 0;
  ScreenRect frame;  // global screen coordinates of the window's content area
  std::optional<std::string> title;
  bool isOnScreen = false;  // mapped and viewable
  // The stacking layer: -1 below normal windows (_NET_WM_STATE_BELOW or a desktop window),
  // 0 normal, 3 above (_NET_WM_STATE_ABOVE), 20 docks and panels.
  std::int64_t layer = 0;
  double alpha = 1.0;         // _NET_WM_WINDOW_OPACITY as a fraction
  std::string ownerName;      // the WM_CLASS class, else the owner process's name
  std::int32_t ownerPid = 0;  // _NET_WM_PID; 0 when the window does not say
  // Whether others may read the window's content: 0 (none) for an InputOnly window, which has
  // none, 1 (read-only) for every other window.
  std::int64_t sharingState = 1;
  std::optional<std::int32_t> owningApplicationPid() const {
    if (ownerPid > 0) return ownerPid;
    return std::nullopt;
  }
};

struct ApplicationInfo {
  std::int32_t processId = 0;
  std::string applicationName;   // the process's name
  std::string bundleIdentifier;  // the WM_CLASS class of its windows
};

struct ShareableContentSnapshot {
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;  // front to back
  // The owners of windows, and the sound server's clients (so that a process that only plays
  // sound can be named), once each, by process id.
  std::vector<ApplicationInfo> applications;
};

// Reads the current shareable content. A read may take long, or never return when the server
// hangs; callers guard it with their own time-out.
class ContentProvider {
 public:
  virtual ~ContentProvider() = default;
  // Throws CaptureError.
  virtual ShareableContentSnapshot current() = 0;

  // The X server of $DISPLAY (a connection of its own for each read).
  static std::shared_ptr<ContentProvider> system();
};

// One window's list entry, looked up by id over a connection kept for repeated look-ups.
// Threads: any; look-ups are serialised.
class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  // The window as listWindows() describes it, mapped or not; none when it does not exist or
  // the server cannot be reached.
  virtual std::optional<WindowInfo> window(std::uint32_t windowId) = 0;

  // The X server of $DISPLAY, connected on first use and again after a lost connection.
  static std::shared_ptr<WindowLookup> system();
};

// The windows of the X server of $DISPLAY, front to back: the client windows of
// _NET_CLIENT_LIST_STACKING when a window manager keeps it, else the mapped children of the
// root window. With `onScreenOnly`, unmapped windows are left out. Throws CaptureError
// noConnection when the server cannot be reached, and connectionLost (naming the display) when
// the connection is lost during the listing: the windows read until then are not the desktop.
std::vector<WindowInfo> readWindows(bool onScreenOnly);

// readWindows() that never fails: an unreachable server, or one lost during the listing, gives
// an empty list.
std::vector<WindowInfo> listWindows(bool onScreenOnly);

}  // namespace platform::capture
