// WindowSystem: the desktop's top-level windows through the window manager's EWMH properties:
// the active window, the window of a process, and a watch on activation changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <platform/windows/WindowInfo.h>

namespace platform::windows {

// Threads: one connection per object; calls from one thread at a time. A watch's callback runs
// on the watch's own thread.
//
//   auto windows = WindowSystem::connect();
//   if (auto active = windows->activeWindow()) use(active->pid, active->frame);
//   auto watch = windows->watchActivation([&] { loop.post(refresh); });
class WindowSystem {
 public:
  // Ends a watch; stop() (or the destructor) returns once the callback has run for the last
  // time.
  class ActivationWatch {
   public:
    virtual ~ActivationWatch() = default;
    virtual void stop() = 0;
  };

  virtual ~WindowSystem() = default;

  // The window of _NET_ACTIVE_WINDOW; none when no window is active.
  virtual std::optional<WindowInfo> activeWindow() = 0;
  // A window's facts; none when it is gone.
  virtual std::optional<WindowInfo> window(std::uint32_t id) = 0;
  // The first window of _NET_CLIENT_LIST whose _NET_WM_PID is `pid`.
  virtual std::optional<WindowInfo> windowOfProcess(std::int32_t pid) = 0;
  // Calls `onChange` (on a thread of its own, with a connection of its own) each time the root
  // window's _NET_ACTIVE_WINDOW changes.
  virtual std::unique_ptr<ActivationWatch> watchActivation(std::function<void()> onChange) = 0;

  // The X display `display` names ($DISPLAY when null). Throws WindowsError noConnection.
  static std::unique_ptr<WindowSystem> connect(const char* display = nullptr);
};

}  // namespace platform::windows
