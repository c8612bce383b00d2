// ScreenRect: a rectangle of screen space in points (on X11 one point is one pixel).
#pragma once

#include <algorithm>
#include <string>

namespace platform::capture {

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // The common part of two rectangles; an empty rectangle (all zero) when they do not meet.
  ScreenRect intersection(const ScreenRect& other) const {
    double left = std::max(x, other.x), top = std::max(y, other.y);
    double right = std::min(x + width, other.x + other.width);
    double bottom = std::min(y + height, other.y + other.height);
    if (!(right > left) || !(bottom > top)) return {};
    return {left, top, right - left, bottom - top};
  }
  // "(x, y, width, height)".
  std::string description() const;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace platform::capture
