// Rect: a rectangle of the global screen space in points (on X11 one point is one pixel),
// origin at the top-left corner of the screen, y growing downwards.
#pragma once

#include <string>

namespace platform::windows {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }

  // The smallest rectangle that holds both (for rectangles of positive or zero size).
  Rect unionWith(const Rect& other) const;
  // "(x, y, width, height)".
  std::string description() const;

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::windows
