// WindowDiscovery: the window list as records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/capture/ShareableContent.h>
#include <platform/json/Value.h>

namespace strovel {

struct WindowDiscovery {
  struct Window {
    std::uint32_t windowID = 0;
    platform::capture::ScreenRect frame;
    std::optional<std::string> title;
    bool isOnScreen = false;
    std::int64_t layer = 0;
    double alpha = 1;
    std::string ownerName;
    std::int32_t ownerPID = 0;
  };

  // The windows front to back. `excludeDesktopElements` leaves out desktop windows (layer below
  // normal windows); `onScreenWindowsOnly` unmapped ones. Never fails.
  static std::vector<Window> getWindows(bool excludeDesktopElements, bool onScreenWindowsOnly);
  static Window fromInfo(const platform::capture::WindowInfo& info);
};

// "windowID", "frame", "title" (left out when absent), "isOnScreen", "layer", "alpha",
// "ownerName", "ownerPID".
platform::json::Value toJSONValue(const WindowDiscovery::Window& window);

}  // namespace strovel
