// Bilinear sampling with texel centres at +0.5 and clamp to edge, as the GPU's linear sampler
// reads a texture at unit coordinates. Internal.
#pragma once

#include <algorithm>
#include <cmath>

namespace halvard::person_matte::detail {

// The two texel indices and the weight of the second one along an axis of `size` texels.
struct Taps1D {
  int first;
  int second;
  float weight;
};

inline Taps1D linearTaps(float unit, int size) {
  const float position = unit * static_cast<float>(size) - 0.5f;
  const float floor = std::floor(position);
  const float weight = position - floor;
  const int index = static_cast<int>(std::clamp(floor, -1.0f, static_cast<float>(size)));
  return {std::clamp(index, 0, size - 1), std::clamp(index + 1, 0, size - 1), weight};
}

}  // namespace halvard::person_matte::detail
