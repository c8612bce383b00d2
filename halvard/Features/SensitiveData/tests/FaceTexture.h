// A smooth, non-repeating brightness texture for face-following tests, and half frames of it
// shifted by whole pixels on a flat background.
#pragma once

#include <halvard/sensitive_data/FollowedFace.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace halvard::sensitive_data::testing {

inline uint8_t texture(double x, double y) {
  const double v = 128 + 55 * std::sin(x / 5.3) * std::cos(y / 7.1) +
                   45 * std::sin((x + 2 * y) / 13.7) + 20 * std::cos(x * y / 900);
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

// A full frame of width × height whose texture lies inside `patch` moved by (dx, dy), flat 128
// elsewhere (everywhere textured when patch is empty), reduced to a half frame.
inline HalfFrame texturedHalfFrame(double timeMs, int64_t width, int64_t height, double dx,
                                   double dy, const geometry::Rectangle& patch = {}) {
  std::vector<uint8_t> luma(size_t(width * height), 128);
  const bool everywhere = patch.isEmpty();
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      const double sx = double(x) - dx, sy = double(y) - dy;
      if (everywhere ||
          (sx >= patch.minX() && sx < patch.maxX() && sy >= patch.minY() && sy < patch.maxY())) {
        luma[size_t(y * width + x)] = texture(sx, sy);
      }
    }
  }
  return makeHalfFrame(luma.data(), width, timeMs, width, height);
}

}  // namespace halvard::sensitive_data::testing
