// Quantisation tables: values of the standard and the zero thresholds.
#include "quant.h"

#include <gtest/gtest.h>

namespace video_encoder::quant {
namespace {

TEST(Quant, TableOfCases) {
  const QuantTables t = QuantTables::make(18, 21);
  // The dead zones are in 1/64 of a step: at QP 0 the shift is 15 bits, so 18 gives 18 * 2^15 / 64
  // = 9216 and 21 gives 10752.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.round4_intra[0][i], 9216u);
    EXPECT_EQ(t.round4_inter[0][i], 10752u);
  }
  EXPECT_EQ((std::array<int16_t, 4>{t.dequant4[0][0], t.dequant4[0][1], t.dequant4[0][2],
                                    t.dequant4[0][3]}),
            (std::array<int16_t, 4>{10, 13, 10, 13}));
  // QP 51 is 6 * 8 + 3, so the base scales 14, 18 and 23 are shifted left by 8: 14 * 256 = 3584.
  EXPECT_EQ((std::array<int16_t, 8>{t.dequant4[51][0], t.dequant4[51][1], t.dequant4[51][2],
                                    t.dequant4[51][3], t.dequant4[51][4], t.dequant4[51][5],
                                    t.dequant4[51][6], t.dequant4[51][7]}),
            (std::array<int16_t, 8>{3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888}));
  EXPECT_EQ(t.mf4[0][0], 13107);
  EXPECT_EQ(t.mf4[0][5], 5243);
  EXPECT_EQ(t.mf4[0][1], 8066);
  // Multipliers repeat every 6 QPs; the larger step comes from one more bit of shift.
  EXPECT_EQ(t.mf8[12], t.mf8[0]);
  EXPECT_EQ(t.mf8[0][0], 13107);
  EXPECT_EQ(t.mf8[0][9], 11428);   // (1, 1): both odd
  EXPECT_EQ(t.mf8[0][18], 20972);  // (2, 2)
  EXPECT_EQ(t.mf8[0][1], 12222);   // (0, 1)
  EXPECT_EQ(t.mf8[0][2], 16777);   // (0, 2)
  EXPECT_EQ(t.mf8[0][10], 15481);  // (1, 2)
  EXPECT_EQ(t.dequant8[0][0], 320);
  EXPECT_EQ(t.dequant8[5][18], 58 * 16);
  // That extra bit means the rounding offset must double to stay the same fraction of a step.
  for (int qp = 0; qp + 6 < kQpCount; ++qp) {
    EXPECT_EQ(t.round8_intra[qp + 6][0], 2 * t.round8_intra[qp][0]);
    EXPECT_EQ(t.round8_inter[qp + 6][7], 2 * t.round8_inter[qp][7]);
  }
}

// A coefficient at the threshold quantises to 0 at every position, one above it does not
// at some position.
TEST(Quant, ZeroThresholdsAreTight) {
  for (auto [dzi, dze] : {std::pair{18u, 21u}, std::pair{14u, 12u}}) {
    const QuantTables t = QuantTables::make(dzi, dze);
    for (int qp = 0; qp < kQpCount; ++qp) {
      const int qbits = 15 + qp / 6;
      auto level = [&](uint64_t c, int pos, uint32_t round) {
        return (c * t.mf4[qp][pos] + round) >> qbits;
      };
      for (auto [zero, rounds] : {std::pair{t.zero4_inter[qp], &t.round4_inter[qp]},
                                  std::pair{t.zero4_intra[qp], &t.round4_intra[qp]}}) {
        // One threshold serves all 16 positions, so only the position with the strongest response
        // has to pass it. At QP 0 with dead zone 21, 1 * 13107 + 10752 stays below 32768, while 2
        // * 13107 + 10752 = 36966 gives level 1.
        bool some_nonzero = false;
        for (int pos = 0; pos < 16; ++pos) {
          EXPECT_EQ(level(zero, pos, (*rounds)[pos]), 0u) << qp;
          some_nonzero |= level(zero + 1, pos, (*rounds)[pos]) != 0;
        }
        EXPECT_TRUE(some_nonzero) << qp;
      }
      // DC uses the multiplier of position 0 with twice the offset and one more bit of shift. At
      // QP 0 with dead zone 21 the limit is 3: 39321 + 21504 is below 65536, 52428 + 21504 is not.
      const uint64_t dc = t.zero_dc_inter[qp];
      EXPECT_EQ((dc * t.mf4[qp][0] + 2 * uint64_t{t.round4_inter[qp][0]}) >> (qbits + 1), 0u);
      EXPECT_NE(((dc + 1) * t.mf4[qp][0] + 2 * uint64_t{t.round4_inter[qp][0]}) >> (qbits + 1), 0u);
    }
  }
}

}  // namespace
}  // namespace video_encoder::quant
