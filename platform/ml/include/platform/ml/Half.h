// Half: IEEE 754 binary16 values as the networks store them, converted to and from floats with
// round to nearest, ties to even.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::ml {

// The binary16 bits nearest to `value` (ties to even); overflow becomes infinity, NaN stays NaN.
// Inline: the input passes convert every value of their planes.
inline std::uint16_t floatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) {  // infinity or NaN
    if (magnitude == 0x7f800000u) return sign | 0x7c00u;
    return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
  }
  if (magnitude >= 0x477ff000u) return sign | 0x7c00u;  // rounds past the largest half
  if (magnitude < 0x38800000u) {
    // Below the smallest normal half: a subnormal (or zero) in units of 2^-24.
    if (magnitude < 0x33000000u) return sign;  // under half the smallest subnormal
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126 - exponent;  // 14 .. 24 places to drop
    std::uint32_t result = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (result & 1u))) ++result;
    return static_cast<std::uint16_t>(sign | result);
  }
  // Normal: rebias the exponent and round 13 dropped mantissa bits to nearest even.
  std::uint32_t result = ((magnitude >> 13) - ((127 - 15) << 10));
  const std::uint32_t rest = magnitude & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result;
  return static_cast<std::uint16_t>(sign | result);
}
// The exact float of the binary16 bits `half`.
float halfToFloat(std::uint16_t half);

// Whole arrays, by F16C where the processor has it (the same values as the scalar forms).
void floatsToHalves(const float* source, std::uint16_t* target, std::size_t count);
void halvesToFloats(const std::uint16_t* source, float* target, std::size_t count);
// The scalar forms, value by value (the reference the vector loops are tested against).
void floatsToHalvesScalar(const float* source, std::uint16_t* target, std::size_t count);
void halvesToFloatsScalar(const std::uint16_t* source, float* target, std::size_t count);

}  // namespace platform::ml
