// ApplicationWindows: other applications' windows as an accessibility layer shows them, read
// from and acted on through the window manager's EWMH properties and requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <platform/windows/AccessibilityTrust.h>
#include <platform/windows/Rect.h>

namespace platform::windows {

// One window of an application: the client window, its _NET_WM_NAME (else WM_NAME; empty
// without either) and its client area on the screen.
struct ApplicationWindow {
  std::uint32_t id = 0;
  std::string title;
  Rect frame;

  friend bool operator==(const ApplicationWindow&, const ApplicationWindow&) = default;
};

// Every read answers none, and every action false, when the process is not trusted or the X
// server cannot be reached: the caller sees what it would see without the permission. A read
// or action whose connection is lost while it runs throws WindowsError(noConnection) naming the
// display instead: what it read until then is not what is there.
//
// The reads of many windows at once ask the X server everything before they take the first
// answer, so that a listing of a thousand windows costs a few round trips rather than thousands.
//
// Threads: any; calls are serialised over one connection, made again after a lost one. An
// action waits (at most kApplyWaitMs) for the window manager to carry it out.
//
//   auto windows = ApplicationWindows::system();
//   for (auto& w : windows->windowsOf(pid).value_or({})) if (w.title == wanted) ...
//   windows->resize(w.id, 640, 480);
class ApplicationWindows {
 public:
  static constexpr int kApplyWaitMs = 500;

  virtual ~ApplicationWindows() = default;

  // The _NET_CLIENT_LIST windows of each process of `pids` (by _NET_WM_PID), in the list's
  // order; a process without windows has an empty list. One pass over the list, whatever the
  // number of processes.
  virtual std::optional<std::map<std::int32_t, std::vector<ApplicationWindow>>> windowsOfProcesses(
      const std::set<std::int32_t>& pids) = 0;
  // The subrole of each window, in their order: "AXFullScreen" (_NET_WM_STATE_FULLSCREEN),
  // "AXSheet" (_NET_WM_STATE_MODAL), "AXDialog" (_NET_WM_WINDOW_TYPE_DIALOG), else
  // "AXStandardWindow"; none for a window that is gone (every one when nothing can be read).
  virtual std::vector<std::optional<std::string>> subroles(
      const std::vector<std::uint32_t>& windows) = 0;

  // The windows of one process, as above.
  std::optional<std::vector<ApplicationWindow>> windowsOf(std::int32_t pid);
  // The subrole of one window, as above.
  std::optional<std::string> subrole(std::uint32_t window);
  // Asks for the window to become _NET_ACTIVE_WINDOW; true once it is.
  virtual bool raise(std::uint32_t window) = 0;
  // Asks (_NET_MOVERESIZE_WINDOW, width and height only) for a client area of this size, the
  // top-left corner kept, sizes rounded to whole pixels; true once the window has it. Refused
  // (false, nothing asked) when a size is not finite or outside 1...32767, or when
  // WM_NORMAL_HINTS fix another size.
  virtual bool resize(std::uint32_t window, double width, double height) = 0;

  // The X server of $DISPLAY, connected on first use.
  static std::shared_ptr<ApplicationWindows> system(
      std::shared_ptr<const AccessibilityTrust> trust = AccessibilityTrust::system());
};

}  // namespace platform::windows
