// Quantisation tables for flat scaling lists (ITU-T H.264 clause 8.5.9 for the scales).
#include "quant.h"

#include <algorithm>

namespace video_encoder::quant {
namespace {

// Rows are qp % 6, and columns are positions with both indices even, both odd, or mixed.
constexpr uint16_t kMf4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                 {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// normAdjust4x4 columns: both even, both odd, other.
constexpr int16_t kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr uint16_t kMf8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
// normAdjust8x8 values by class.
constexpr int32_t kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                  {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                  {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

uint32_t saturate32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

// Gives the column of kMf8 and kNorm8 for a coefficient; the pattern repeats every 4 rows and
// columns. (2, 4) is class 4, while (1, 2) passes every test and is class 5.
int class8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

QuantTables QuantTables::make(uint32_t dz_intra, uint32_t dz_inter) {
  QuantTables t{};
  for (int qp = 0; qp < kQpCount; ++qp) {
    // Each 6 steps of qp double the quantiser step: r picks the table row and q6 the shift. For qp
    // 28 they are 4 and 4, so dequant4 at position 0 is 16 << 4 = 256.
    const int q6 = qp / 6, r = qp % 6;
    const int qbits4 = 15 + q6, qbits8 = 16 + q6;
    for (int pos = 0; pos < 16; ++pos) {
      const int y = pos / 4, x = pos % 4;
      const int cls = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 1 : 2;
      const int mf_index = cls == 0 ? 0 : cls == 1 ? 1 : 2;
      t.mf4[qp][pos] = kMf4[r][mf_index];
      // The dead zone arguments count 64ths of a step: 21 at qp 0 gives (21 << 15) / 64 = 10752.
      // Widening to 64 bits first keeps the shift from overflowing.
      t.round4_intra[qp][pos] = static_cast<uint32_t>((uint64_t{dz_intra} << qbits4) / 64);
      t.round4_inter[qp][pos] = static_cast<uint32_t>((uint64_t{dz_inter} << qbits4) / 64);
      t.dequant4[qp][pos] = static_cast<int16_t>(kNorm4[r][cls] << q6);
    }
    for (int pos = 0; pos < 64; ++pos) {
      const int cls = class8(pos / 8, pos % 8);
      t.mf8[qp][pos] = kMf8[r][cls];
      t.round8_intra[qp][pos] = static_cast<int32_t>((int64_t{dz_intra} << qbits8) >> 6);
      t.round8_inter[qp][pos] = static_cast<int32_t>((int64_t{dz_inter} << qbits8) >> 6);
      // Unlike dequant4, this leaves out the q6 shift, so the values repeat every six qp.
      t.dequant8[qp][pos] = kNorm8[r][cls] * 16;
    }
    // Finds the largest magnitude that quantises to 0 at every position, where magnitude * mf +
    // round stays below 1 << qbits4. At qp 0 with round 10752, 22015 is left; divided by 13107,
    // 5243 and 8066 it gives 1, 4 and 2, so the limit is 1. Rounding beyond the limit gives 0.
    const int64_t limit = (int64_t{1} << qbits4) - 1;
    uint64_t z_inter = ~uint64_t{0}, z_intra = ~uint64_t{0};
    for (int pos = 0; pos < 16; ++pos) {
      z_inter = std::min<uint64_t>(
          z_inter, std::max<int64_t>(0, limit - t.round4_inter[qp][pos]) / t.mf4[qp][pos]);
      z_intra = std::min<uint64_t>(
          z_intra, std::max<int64_t>(0, limit - t.round4_intra[qp][pos]) / t.mf4[qp][pos]);
    }
    t.zero4_inter[qp] = saturate32(z_inter);
    t.zero4_intra[qp] = saturate32(z_intra);
    // The DC threshold uses one more bit of shift, double the rounding and the factor of position
    // 0 alone.
    const int64_t dc_limit = (int64_t{1} << (qbits4 + 1)) - 1;
    t.zero_dc_inter[qp] = saturate32(
        static_cast<uint64_t>(std::max<int64_t>(0, dc_limit - 2 * int64_t{t.round4_inter[qp][0]})) /
        t.mf4[qp][0]);
  }
  return t;
}

}  // namespace video_encoder::quant
