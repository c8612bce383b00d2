// cavlc: writes blocks of quantised coefficients as residual_block_cavlc (ITU-T H.264 clause
// 7.3.5.3.2).
#pragma once

#include <cstdint>
#include <span>

#include "bits.h"

namespace video_encoder::cavlc {

// Whether level_prefix may exceed 15. Only the High profiles allow it; in Baseline and Main
// streams a level whose code would need it is clamped (see write_residual_block).
enum class Escapes : uint8_t { kLong = 1, kPrefix15 };

// The largest level magnitude that fits a level_prefix of at most 15 in every context. A quantiser
// that keeps levels within it never has one clamped by the writer.
inline constexpr int32_t kMaxPrefix15Level = 2063;

// Writes one block and returns TotalCoeff. coefs: levels in scanning order, count 4, 15 or 16;
// nC -1 selects the chroma DC tables. With Escapes::kPrefix15 a level beyond the reach of
// level_prefix 15 is clamped to the largest magnitude that fits, with its sign, and the clamped
// value is stored back in coefs so that the caller's reconstruction matches the stream.
uint8_t write_residual_block(bits::BitWriter& w, std::span<int16_t> coefs, int nC,
                             Escapes escapes = Escapes::kLong);

// coeff_token for (TotalCoeff, TrailingOnes); nothing for an impossible pair.
void write_coeff_token(bits::BitWriter& w, int nC, int total, int trailing_ones);

// A level whose prefix is 15 or more; value = levelCode - 30 (suffixLength 0) or
// levelCode - (15 << suffixLength).
void write_escape(bits::BitWriter& w, uint32_t value);

}  // namespace video_encoder::cavlc
