// DisplayDiscovery: the active displays with their geometry and refresh rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <platform/capture/Displays.h>
#include <platform/concurrency/ObservedStream.h>
#include <platform/json/Value.h>

namespace strovel {

struct DisplayDiscovery {
  struct Display {
    std::uint32_t displayID = 0;
    platform::capture::ScreenRect bounds;  // global points
    double refreshRate = 0;                // 0 where the server reports none
    bool isMain = false;
    bool isBuiltin = false;
  };

  // One display change: the RandR output or CRTC it names (0 for the whole screen) and what
  // changed (platform::capture::DisplayChangeFlags).
  struct Reconfiguration {
    std::uint32_t displayID = 0;
    std::uint32_t changeSummary = 0;
  };

  // The active displays that have a current mode, in the server's order. Throws the display
  // list's CaptureError.
  static std::vector<Display> getActiveDisplays(
      const std::shared_ptr<platform::capture::DisplaySource>& source =
          platform::capture::DisplaySource::system());

  // A new stream of every RandR notification of the X server, unfiltered; without a server it
  // never yields. Dropping it ends its registration.
  static platform::concurrency::ObservedStream<Reconfiguration> reconfigurations();
};

// {"displayID":…,"bounds":{"x","y","width","height"},"refreshRate":…,"isMain":…,"isBuiltin":…}
platform::json::Value toJSONValue(const DisplayDiscovery::Display& display);

}  // namespace strovel
