#include <platform/ml/Half.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::ml {

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

void floatsToHalves(const float* source, std::uint16_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] = floatToHalf(source[i]);
}

void halvesToFloats(const std::uint16_t* source, float* target, std::size_t count) {
  // Every network output passes through here: one table of all 65,536 values, built once.
  static const std::vector<float> table = [] {
    std::vector<float> values(1 << 16);
    for (std::uint32_t half = 0; half < values.size(); ++half) {
      values[half] = halfToFloat(static_cast<std::uint16_t>(half));
    }
    return values;
  }();
  for (std::size_t i = 0; i < count; ++i) target[i] = table[source[i]];
}

}  // namespace platform::ml
