// dsp::transform: forward and inverse integer block transforms (ITU-T H.264 clauses 8.5.12 and
// 8.5.13 for the inverse ones), the luma DC Hadamard transform and the DC-only shortcut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace video_encoder::dsp::transform {

void sub_dct4(std::span<const uint8_t> src, size_t src_stride, std::span<const uint8_t> pred,
              size_t pred_stride, std::span<int16_t, 16> out);
void sub_dct8(std::span<const uint8_t> src, size_t src_stride, std::span<const uint8_t> pred,
              size_t pred_stride, std::span<int16_t, 64> out);
void add_idct4(std::span<uint8_t> dst, size_t stride, std::span<const int16_t, 16> coef);
void add_idct8(std::span<uint8_t> dst, size_t stride, std::span<const int16_t, 64> coef);
void add_dc4(std::span<uint8_t> dst, size_t stride, int32_t dc);
// Forward 4x4 Hadamard of the sixteen luma DC values (raster order of the 4x4 blocks), halved
// with rounding towards plus infinity, in place.
void hadamard4_dc_fwd(std::span<int32_t, 16> dc);

}  // namespace video_encoder::dsp::transform
