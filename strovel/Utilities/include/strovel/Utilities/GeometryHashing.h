// GeometryHashing: a plane point, and hashing of points and sizes so that they can key
// unordered containers (the cursor recorder keys cursor shapes by hotspot and size).
//
//   std::unordered_map<strovel::Point, CursorShape> shapesByHotspot;
//   std::unordered_set<strovel::Size> sizes;
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <strovel/Output/Size.h>

namespace strovel {

// A position in a plane of 64-bit floats; the plane is the owner's.
struct Point {
  double x = 0;
  double y = 0;

  // Member by member: 0.0 and -0.0 compare equal, NaN equals nothing.
  friend bool operator==(const Point&, const Point&) = default;
};

// Feeds values, in order, into one hash value.
class Hasher {
 public:
  // The float's bit pattern, with -0.0 fed as 0.0 so that values that compare equal hash alike.
  void combine(double value) { combine(std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value)); }
  void combine(std::uint64_t bits) { state_ = mix(state_ ^ (bits + 0x9e3779b97f4a7c15ULL)); }
  std::size_t finalize() const { return static_cast<std::size_t>(mix(state_)); }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_ = 0x243f6a8885a308d3ULL;
};

}  // namespace strovel

// x, then y.
template <>
struct std::hash<strovel::Point> {
  std::size_t operator()(const strovel::Point& point) const noexcept {
    strovel::Hasher hasher;
    hasher.combine(point.x);
    hasher.combine(point.y);
    return hasher.finalize();
  }
};

// width, then height.
template <>
struct std::hash<strovel::Size> {
  std::size_t operator()(const strovel::Size& size) const noexcept {
    strovel::Hasher hasher;
    hasher.combine(size.width);
    hasher.combine(size.height);
    return hasher.finalize();
  }
};
