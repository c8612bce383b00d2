// Point: a position in a plane of 64-bit floats; the plane is the owner's.
#pragma once

namespace halvard::geometry {

struct Point {
  double x = 0;
  double y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace halvard::geometry
