// ScreenGeometry: how global display points map to the pixels of a session's screen video.
//
// A region geometry (display recordings) is one fixed screen area for the whole session. A
// window geometry (window recordings) is a non-empty list of placements, each in force from its
// `fromSessionMs` on; session times are milliseconds from the screen session's start.
//
//   auto g = ScreenGeometry::region(Rectangle(100, 50, 1440, 900), 0.5);
//   g.pixel({820, 500}, 0, {2880, 1800});  // (1440, 900)
//
// Immutable: any thread may read it.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <halvard/geometry/Point.h>
#include <halvard/geometry/Rectangle.h>
#include <halvard/geometry/Size.h>

namespace halvard::recordings {

class ScreenGeometry {
 public:
  struct Region {
    // The recorded area in global display points.
    geometry::Rectangle boundsPt;
    // Screen points per video pixel (0.5 for a two-pixels-per-point display at full size).
    double pointsPerPixel = 0;
  };

  struct WindowPlacement {
    // From when the placement holds, in milliseconds since the screen session's start.
    double fromSessionMs = 0;
    // The window's frame in global display points.
    geometry::Rectangle windowBoundsPt;
    // Where the window's content lies in the video, in video pixels.
    geometry::Rectangle contentRectPx;
    double pointsPerPixel = 0;

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
  };

  static ScreenGeometry region(geometry::Rectangle boundsPt, double pointsPerPixel);
  // Throws std::invalid_argument when `placements` is empty.
  static ScreenGeometry window(std::vector<WindowPlacement> placements);

  // Null unless the geometry is of that case.
  const Region* asRegion() const { return std::get_if<Region>(&value_); }
  const std::vector<WindowPlacement>* asWindow() const {
    return std::get_if<std::vector<WindowPlacement>>(&value_);
  }

  // REQUIRES: a window geometry. The last placement, in list order, that started at or before
  // `sessionMs`; the first placement when none did or the time is not a number.
  const WindowPlacement& placementAt(double sessionMs) const;

  // The points per pixel in force at a session time (a region's own for every time).
  double pointsPerPixel(double atSessionMs) const;

  // The video pixel that shows screen point `point` at a session time, not rounded; nothing when
  // it falls outside [0, width) x [0, height) of the video or is not a number.
  std::optional<geometry::Point> pixel(geometry::Point point, double atSessionMs,
                                       geometry::Size videoSizePx) const;

 private:
  explicit ScreenGeometry(std::variant<Region, std::vector<WindowPlacement>> value)
      : value_(std::move(value)) {}

  std::variant<Region, std::vector<WindowPlacement>> value_;
};

}  // namespace halvard::recordings
