// Displays: the active displays of the screen and the mirroring between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <platform/capture/ScreenRect.h>

namespace platform::capture {

// The current mode of a display: its size in pixels and points and its refresh rate (0 when the
// server does not know it, as with Xvfb).
struct DisplayMode {
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t width = 0;   // points
  std::int64_t height = 0;  // points
  double refreshRate = 0;
};

struct DisplayInfo {
  std::uint32_t displayId = 0;  // the RandR output id
  ScreenRect bounds;            // global screen coordinates, points
  std::optional<DisplayMode> mode;
  bool isMain = false;
  bool isBuiltin = false;
};

// Threads: implementations may be called from any thread.
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // The active displays (those that show a CRTC), in the server's output order; a display that
  // mirrors another one (an output sharing its CRTC) is not listed. Throws CaptureError.
  virtual std::vector<DisplayInfo> activeDisplays() = 0;
  // The display that `displayId` mirrors, if any.
  virtual std::optional<std::uint32_t> mirrorOf(std::uint32_t displayId) = 0;

  // The X server of $DISPLAY, connected on first use. Throws CaptureError (noConnection).
  static std::shared_ptr<DisplaySource> system();
};

}  // namespace platform::capture
