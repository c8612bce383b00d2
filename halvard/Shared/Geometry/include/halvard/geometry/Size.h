// Size: a width and a height of 64-bit floats, in the owner's unit.
#pragma once

namespace halvard::geometry {

struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace halvard::geometry
