// ColorMath: the GIF encoder's bit-exact colour arithmetic (sRGB, linear light, OkLab).
#pragma once

#include <array>
#include <cstdint>

#include "gif_encoder/Float3.h"

namespace halvard::gif {

// Every operation is single precision with a fixed order of operations, so that every caller
// (palette builder, mapper, lossy coder, stream encoder) obtains the same bits. Thread-safe: the
// two lookup tables are built once, on first use, and only read afterwards.
class ColorMath {
 public:
  ColorMath() = delete;

  // Entry i is the linear-light value of the 8-bit sRGB code i (IEC 61966-2-1).
  static const std::array<float, 256>& srgbToLinear();

  static Float3 linear(uint8_t r, uint8_t g, uint8_t b) {
    const auto& t = srgbToLinear();
    return {t[r], t[g], t[b]};
  }
  static Float3 oklab(uint8_t r, uint8_t g, uint8_t b) { return oklab(linear(r, g, b)); }

  // Linear sRGB to OkLab (the published transform, single-precision coefficients).
  static Float3 oklab(Float3 linear);
  // OkLab to linear sRGB; not clamped, so colours outside the gamut leave 0..1.
  static Float3 linearFromOklab(Float3 lab);

  // Linear value to an sRGB byte through a 4096-step table: v <= 0 gives 0, v >= 1 and NaN 255.
  static uint8_t linearToSrgbByte(float v);

  static float distanceSquared(Float3 p, Float3 q) {
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    const float dz = p.z - q.z;
    return (dx * dx + dy * dy) + dz * dz;
  }

 private:
  static const std::array<uint8_t, 4096>& linearToSrgbTable();
};

}  // namespace halvard::gif
