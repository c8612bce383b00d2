/*
 * Converts colours between sRGB bytes, linear light and OkLab. The sRGB curve is evaluated only
 * while two lookup tables are filled, each on first use, and later conversions read the tables.
 * The OkLab functions work on linear light, so sRGB bytes have to be decoded first.
 */
#include "gif_encoder/ColorMath.h"

#include <cmath>

namespace halvard::gif {

namespace {

float srgbDecode(float c) {
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::array<float, 256> makeSrgbToLinear() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = srgbDecode(static_cast<float>(i) / 255.0f);
  return table;
}

// Entry i holds the sRGB byte for linear value i / 4095.
std::array<uint8_t, 4096> makeLinearToSrgb() {
  std::array<uint8_t, 4096> table{};
  for (int i = 0; i < 4096; ++i) {
    const float v = static_cast<float>(i) / 4095.0f;
    const float s = v <= 0.0031308f ? v * 12.92f : std::pow(v, 0.41666666f) * 1.055f + (-0.055f);
    const float x = s * 255.0f;
    // Rounds to nearest by adding almost a half and truncating. The addend is the largest float
    // below 0.5, so a value just under a half is not pushed up by the addition itself.
    float rounded = std::trunc(x + std::copysign(0.49999997f, x));
    if (rounded < 0) rounded = 0;
    if (rounded > 255) rounded = 255;
    table[i] = static_cast<uint8_t>(rounded);
  }
  return table;
}

}  // namespace

const std::array<float, 256>& ColorMath::srgbToLinear() {
  static const std::array<float, 256> table = makeSrgbToLinear();
  return table;
}

const std::array<uint8_t, 4096>& ColorMath::linearToSrgbTable() {
  static const std::array<uint8_t, 4096> table = makeLinearToSrgb();
  return table;
}

uint8_t ColorMath::linearToSrgbByte(float v) {
  // Truncates to 4095, the last entry, for v of 1 or more and also for NaN, which fails the
  // comparison below. Negative v is clamped to entry 0, and 0.5 gives 2048.
  float index = 4095.5f;
  if (v < 1.0f) {
    const float clamped = v > 0.0f ? v : 0.0f;
    index = clamped * 4095.0f + 0.5f;
  }
  return linearToSrgbTable()[static_cast<int>(index)];
}

Float3 ColorMath::oklab(Float3 c) {
  const float l = (0.4122214708f * c.x + 0.5363325363f * c.y) + 0.0514459929f * c.z;
  const float m = (0.2119034982f * c.x + 0.6806995451f * c.y) + 0.1073969566f * c.z;
  const float s = (0.0883024619f * c.x + 0.2817188376f * c.y) + 0.6299787005f * c.z;
  const float l3 = std::cbrt(l);
  const float m3 = std::cbrt(m);
  const float s3 = std::cbrt(s);
  return {(0.2104542553f * l3 + 0.7936177850f * m3) + -0.0040720468f * s3,
          (1.9779984951f * l3 + -2.4285922050f * m3) + 0.4505937099f * s3,
          (0.0259040371f * l3 + 0.7827717662f * m3) + -0.8086757660f * s3};
}

// Inverse of oklab() up to rounding: cubing undoes the cube roots. Colours outside the sRGB gamut
// give components below 0 or above 1, which linearToSrgbByte() clamps.
Float3 ColorMath::linearFromOklab(Float3 lab) {
  const float l3 = (lab.x + 0.3963377774f * lab.y) + 0.2158037573f * lab.z;
  const float m3 = (lab.x - 0.1055613458f * lab.y) - 0.0638541728f * lab.z;
  const float s3 = (lab.x - 0.0894841775f * lab.y) - 1.2914855480f * lab.z;
  const float l = (l3 * l3) * l3;
  const float m = (m3 * m3) * m3;
  const float s = (s3 * s3) * s3;
  return {(4.0767416621f * l + -3.3077115913f * m) + 0.2309699292f * s,
          (-1.2684380046f * l + 2.6097574011f * m) + -0.3413193965f * s,
          (-0.0041960863f * l + -0.7034186147f * m) + 1.7076147010f * s};
}

}  // namespace halvard::gif
