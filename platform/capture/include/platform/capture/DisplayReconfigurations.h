// DisplayReconfigurations: a callback for every RandR change of the X server's displays.
#pragma once

#include <cstdint>
#include <functional>

#include <platform/concurrency/Observation.h>

namespace platform::capture {

// What changed, as flags.
enum DisplayChangeFlags : std::uint32_t {
  kDisplayChangeScreen = 1u << 0,  // the screen's size or rotation
  kDisplayChangeCrtc = 1u << 1,    // a display's mode or position
  kDisplayChangeOutput = 1u << 2,  // a display came, went or changed its connection
};

// Runs `onChange(displayID, changeFlags)` on a thread of its own ("display-changes") for every
// RandR notification of the X server of $DISPLAY (the display ID is the output or CRTC named by
// the event, 0 for a screen change), until the observation ends. Throws CaptureError
// (noConnection) when the server cannot be reached.
[[nodiscard]] concurrency::Observation observeDisplayReconfigurations(
    std::function<void(std::uint32_t displayID, std::uint32_t changeFlags)> onChange);

}  // namespace platform::capture
