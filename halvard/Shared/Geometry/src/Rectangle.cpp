/*
 * Does plane geometry on edges rather than on stored extents: the operations read minX() to
 * maxY(), so a negative width or height acts like its standardized form. offsetBy() is the
 * exception and keeps the extents as given. Null rectangles are handled before any edge
 * arithmetic, because their infinite origin would spoil it.
 */
#include <halvard/geometry/Rectangle.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvard::geometry {

double Rectangle::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rectangle::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rectangle::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rectangle::maxY() const { return std::max(origin.y, origin.y + size.height); }

Rectangle Rectangle::standardized() const {
  return Rectangle(minX(), minY(), std::fabs(size.width), std::fabs(size.height));
}

Rectangle Rectangle::null() {
  const double inf = std::numeric_limits<double>::infinity();
  return Rectangle(inf, inf, 0, 0);
}

// One infinite coordinate of either sign is enough; the size is not looked at.
bool Rectangle::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

bool Rectangle::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

double Rectangle::width() const { return std::fabs(size.width); }
double Rectangle::height() const { return std::fabs(size.height); }

Rectangle Rectangle::intersection(const Rectangle& other) const {
  // Without this, two null rectangles would pass the comparison below and get a size of infinity -
  // infinity, which is NaN.
  if (isNull() || other.isNull()) return null();
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // The strict comparison keeps touching edges: spans 0..10 and 10..15 give x0 = x1 = 10 and a
  // width of 0.
  if (x0 > x1 || y0 > y1) return null();
  return Rectangle(x0, y0, x1 - x0, y1 - y0);
}

bool Rectangle::intersects(const Rectangle& other) const {
  const Rectangle shared = intersection(other);
  return !shared.isNull() && shared.size.width > 0 && shared.size.height > 0;
}

Rectangle Rectangle::united(const Rectangle& other) const {
  // The infinite origin would otherwise become the far edge of the union. If both are null, the
  // result is still null.
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  const double x0 = std::min(minX(), other.minX());
  const double y0 = std::min(minY(), other.minY());
  const double x1 = std::max(maxX(), other.maxX());
  const double y1 = std::max(maxY(), other.maxY());
  return Rectangle(x0, y0, x1 - x0, y1 - y0);
}

Rectangle Rectangle::offsetBy(double dx, double dy) const {
  if (isNull()) return *this;
  return Rectangle(origin.x + dx, origin.y + dy, size.width, size.height);
}

Rectangle Rectangle::integral() const {
  if (isNull()) return *this;
  // Edges are rounded outward, not the size: x 0.5 with width 2 spans 0.5..2.5 and becomes 0..3,
  // while rounding the width alone would give 2 and cut off the end.
  const double x0 = std::floor(minX());
  const double y0 = std::floor(minY());
  return Rectangle(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

}  // namespace halvard::geometry
