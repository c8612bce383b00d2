// dsp::pixel: Hadamard-domain block distances, SATD (4x4) and SA8D (8x8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace video_encoder::dsp::pixel {

uint32_t satd4x4(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb);
uint32_t sa8d8x8(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb);
// The 8-point Hadamard transform of SA8D on entries start, start + step, ..., start + 7 step.
void h8(std::span<int32_t, 64> x, size_t start, size_t step);

}  // namespace video_encoder::dsp::pixel
