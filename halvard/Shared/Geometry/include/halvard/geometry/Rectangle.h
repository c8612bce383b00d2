// Rectangle: a plane rectangle as an origin and a size, kept as given (extents may be negative).
//
// The min and max accessors read the rectangle in its standardized form, so a rectangle with
// origin (10, 0) and width -4 has minX 6 and maxX 10; standardized() returns that form.
#pragma once

#include <halvard/geometry/Point.h>
#include <halvard/geometry/Size.h>

namespace halvard::geometry {

struct Rectangle {
  Point origin;
  Size size;

  Rectangle() = default;
  Rectangle(Point origin, Size size) : origin(origin), size(size) {}
  Rectangle(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  // The smaller (larger) of origin.x and origin.x + size.width; likewise for y.
  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  // The same area with non-negative extents.
  Rectangle standardized() const;

  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace halvard::geometry
