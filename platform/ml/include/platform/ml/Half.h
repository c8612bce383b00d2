// Half: IEEE 754 binary16 values as the networks store them, converted to and from floats with
// round to nearest, ties to even.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ml {

// The binary16 bits nearest to `value` (ties to even); overflow becomes infinity, NaN stays NaN.
std::uint16_t floatToHalf(float value);
// The exact float of the binary16 bits `half`.
float halfToFloat(std::uint16_t half);

void floatsToHalves(const float* source, std::uint16_t* target, std::size_t count);
void halvesToFloats(const std::uint16_t* source, float* target, std::size_t count);

}  // namespace platform::ml
