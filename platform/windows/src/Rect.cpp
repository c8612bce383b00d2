/*
 * Joins rectangles by comparing their edges, and writes them as text.
 */
#include <platform/windows/Rect.h>

#include <algorithm>

#include <platform/json/Writer.h>

namespace platform::windows {

Rect Rect::unionWith(const Rect& other) const {
  double left = std::min(minX(), other.minX());
  double top = std::min(minY(), other.minY());
  double right = std::max(maxX(), other.maxX());
  double bottom = std::max(maxY(), other.maxY());
  // Edges become origin and size again: (0, 0, 10, 10) with (5, -5, 10, 10) has edges 0, -5, 15
  // and 10, giving (0, -5, 15, 15).
  return {left, top, right - left, bottom - top};
}

std::string Rect::description() const {
  using platform::json::formatDouble;
  return "(" + formatDouble(x) + ", " + formatDouble(y) + ", " + formatDouble(width) + ", " +
         formatDouble(height) + ")";
}

}  // namespace platform::windows
