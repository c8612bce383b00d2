#include <halvard/geometry/Rectangle.h>

#include <algorithm>
#include <cmath>

namespace halvard::geometry {

double Rectangle::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rectangle::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rectangle::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rectangle::maxY() const { return std::max(origin.y, origin.y + size.height); }

Rectangle Rectangle::standardized() const {
  return Rectangle(minX(), minY(), std::fabs(size.width), std::fabs(size.height));
}

}  // namespace halvard::geometry
