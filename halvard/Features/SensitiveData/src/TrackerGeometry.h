// Small rectangle helpers of the tracker's files. Internal.
#pragma once

#include <halvard/geometry/Rectangle.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvard::sensitive_data::detail {

inline double area(const geometry::Rectangle& r) { return r.isNull() ? 0 : r.width() * r.height(); }
inline double midX(const geometry::Rectangle& r) { return (r.minX() + r.maxX()) / 2; }
inline double midY(const geometry::Rectangle& r) { return (r.minY() + r.maxY()) / 2; }

// Whether a and b share an area (touching edges do not count).
inline bool meets(const geometry::Rectangle& a, const geometry::Rectangle& b) {
  return !a.isNull() && !b.isNull() && a.intersects(b);
}

// Whether two boxes lie on one line of text: they overlap vertically by at least half the lower
// one's height and horizontally at all.
inline bool onOneLine(const geometry::Rectangle& line, const geometry::Rectangle& f) {
  const double vertical = std::min(line.maxY(), f.maxY()) - std::max(line.minY(), f.minY());
  if (vertical < 0.5 * std::min(line.height(), f.height())) return false;
  return line.maxX() > f.minX() && f.maxX() > line.minX();
}

std::vector<std::string> charactersOf(const std::string& text);

}  // namespace halvard::sensitive_data::detail
