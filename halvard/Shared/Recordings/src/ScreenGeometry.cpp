/*
 * Maps screen points to video pixels by subtracting the recorded area's origin and dividing by
 * points per pixel. A window geometry first picks the placement for the time, then adds the
 * content's offset within the video. The window factory refuses an empty list, which is what lets
 * placementAt fall back to the first placement.
 */
#include <halvard/recordings/ScreenGeometry.h>

#include <stdexcept>

namespace halvard::recordings {

ScreenGeometry ScreenGeometry::region(geometry::Rectangle boundsPt, double pointsPerPixel) {
  return ScreenGeometry(Region{boundsPt, pointsPerPixel});
}

ScreenGeometry ScreenGeometry::window(std::vector<WindowPlacement> placements) {
  if (placements.empty()) {
    throw std::invalid_argument("a window geometry needs at least one placement");
  }
  return ScreenGeometry(std::move(placements));
}

const ScreenGeometry::WindowPlacement& ScreenGeometry::placementAt(double sessionMs) const {
  // For a region geometry std::get throws std::bad_variant_access.
  const std::vector<WindowPlacement>& placements = std::get<std::vector<WindowPlacement>>(value_);
  // Searched from the back: with starts 0, 1000 and 2000, a time of 1500 gives the placement at
  // 1000.
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    if (it->fromSessionMs <= sessionMs) return *it;
  }
  return placements.front();
}

double ScreenGeometry::pointsPerPixel(double atSessionMs) const {
  if (const Region* r = asRegion()) return r->pointsPerPixel;
  return placementAt(atSessionMs).pointsPerPixel;
}

std::optional<geometry::Point> ScreenGeometry::pixel(geometry::Point point, double atSessionMs,
                                                     geometry::Size videoSizePx) const {
  geometry::Point px;
  if (const Region* r = asRegion()) {
    px.x = (point.x - r->boundsPt.minX()) / r->pointsPerPixel;
    px.y = (point.y - r->boundsPt.minY()) / r->pointsPerPixel;
  } else {
    const WindowPlacement& p = placementAt(atSessionMs);
    // With the window at x 100, its content at x 40 and 0.5 points per pixel, a point at x 150
    // gives 40 + 50 / 0.5 = 140.
    px.x = p.contentRectPx.minX() + (point.x - p.windowBoundsPt.minX()) / p.pointsPerPixel;
    px.y = p.contentRectPx.minY() + (point.y - p.windowBoundsPt.minY()) / p.pointsPerPixel;
  }
  // Written so that NaN fails every comparison and gives nothing.
  const bool inside =
      px.x >= 0 && px.x < videoSizePx.width && px.y >= 0 && px.y < videoSizePx.height;
  if (!inside) return std::nullopt;
  return px;
}

}  // namespace halvard::recordings
