// WindowInfo: what the desktop tells about one top-level window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <platform/windows/Rect.h>

namespace platform::windows {

struct WindowInfo {
  std::uint32_t id = 0;              // the client window's X id
  std::optional<std::int32_t> pid;   // _NET_WM_PID
  std::optional<std::string> title;  // _NET_WM_NAME, else WM_NAME
  // The application's identifier: the class part of WM_CLASS; none without one.
  std::optional<std::string> bundleIdentifier;
  // The frame on the screen: the client area grown by _NET_FRAME_EXTENTS.
  std::optional<Rect> frame;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

}  // namespace platform::windows
