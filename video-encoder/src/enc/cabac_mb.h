// enc::cabac_mb: residual blocks of CABAC macroblocks (residual_block_cabac, ITU-T H.264 clause
// 7.3.5.3.3) with the precomputed significance and last-coefficient context tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cabac.h"

namespace video_encoder::enc::cabac_mb {

// ctxIdx of significant_coeff_flag and last_significant_coeff_flag by block category (0..5) and
// scanning position, frame macroblocks (clause 9.3.3.1.3).
extern const std::array<std::array<uint16_t, 64>, 6> SIG_CTX;
extern const std::array<std::array<uint16_t, 64>, 6> LAST_CTX;

// Codes one block: the coded_block_flag when code_cbf (context 85 + 4 cat + cbf_inc), the
// significance map and the levels. coefs holds the levels in scanning order (16, 15, 4 or 64 of
// them for the categories). Returns whether the block has a non-zero coefficient. In counting
// mode a cost above the engine's budget stops the pricing after the coded_block_flag or after
// the significance map.
bool cabac_block(cabac::Cabac& c, int cat, bool code_cbf, int cbf_inc,
                 std::span<const int16_t> coefs);

}  // namespace video_encoder::enc::cabac_mb
