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

  // The null rectangle: no place at all (origin at +infinity, size 0), the answer of an
  // intersection of rectangles that are apart. Union treats it as nothing.
  static Rectangle null();
  bool isNull() const;
  // No area: null, or a zero width or height.
  bool isEmpty() const;
  double width() const;   // absolute width
  double height() const;  // absolute height
  // The shared part of the standardized forms; touching rectangles share a zero-width (or
  // zero-height) rectangle, rectangles that are apart share the null rectangle.
  Rectangle intersection(const Rectangle& other) const;
  // Whether the two share an area: touching edges do not count.
  bool intersects(const Rectangle& other) const;
  // The smallest rectangle holding both (the null rectangle adds nothing).
  Rectangle united(const Rectangle& other) const;
  Rectangle offsetBy(double dx, double dy) const;
  // The smallest rectangle with whole-number edges holding this one.
  Rectangle integral() const;

  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace halvard::geometry
