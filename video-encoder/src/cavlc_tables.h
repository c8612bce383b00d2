// The variable-length code tables of CAVLC residual coding, as (length, code value) pairs.
#pragma once

#include <cstdint>

namespace video_encoder::cavlc {

// [nC class: 0-1, 2-3, 4-7, 8+][TotalCoeff][TrailingOnes]
extern const uint8_t kCoeffTokenLen[4][17][4];
extern const uint8_t kCoeffTokenCode[4][17][4];
// Chroma DC (4:2:0, nC = -1): [TotalCoeff][TrailingOnes]
extern const uint8_t kChromaDcTokenLen[5][4];
extern const uint8_t kChromaDcTokenCode[5][4];
// [TotalCoeff - 1][total_zeros] of 4x4 blocks and of 4:2:0 chroma DC.
extern const uint8_t kTotalZerosLen[15][16];
extern const uint8_t kTotalZerosCode[15][16];
extern const uint8_t kChromaDcTotalZerosLen[3][4];
extern const uint8_t kChromaDcTotalZerosCode[3][4];
// [min(zerosLeft, 7) - 1][run_before]
extern const uint8_t kRunBeforeLen[7][15];
extern const uint8_t kRunBeforeCode[7][15];

}  // namespace video_encoder::cavlc
