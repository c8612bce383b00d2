// Lowres analysis: costs of still, moving and unpredicted pictures, the fast checkerboard, the B
// cost, AQ weighting and MB-tree offsets.
#include "lookahead.h"

#include <gtest/gtest.h>

#include <random>

#include "test_util.h"

namespace video_encoder::lookahead {
namespace {

// Sizes are in 8x8 lowres blocks, not samples. The same seed always gives the same picture, which
// lets a test build two identical ones. Padding comes last, once every sample is set.
Lowres noise(size_t cols, size_t rows, uint32_t seed) {
  Lowres l = Lowres::make(cols, rows);
  std::mt19937 rng(seed);
  for (size_t y = 0; y < l.plane.height; ++y) {
    for (size_t x = 0; x < l.plane.width; ++x) {
      *l.plane.at(static_cast<ptrdiff_t>(x), static_cast<ptrdiff_t>(y)) =
          static_cast<uint8_t>(rng() & 255);
    }
  }
  l.plane.pad_all();
  return l;
}

// The same picture moved right by dx and down by dy lowres samples (edges repeated).
Lowres shifted(const Lowres& src, int dx, int dy) {
  // The plane size is turned back into blocks because make() counts in those. A sample at (x, y)
  // comes from (x - dx, y - dy), so the motion vector back to src is (-dx, -dy).
  Lowres l = Lowres::make(src.plane.width / 8, src.plane.height / 8);
  const int w = static_cast<int>(src.plane.width), h = static_cast<int>(src.plane.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      *l.plane.at(x, y) = *src.plane.at(std::clamp(x - dx, 0, w - 1), std::clamp(y - dy, 0, h - 1));
    }
  }
  l.plane.pad_all();
  return l;
}

// A null previous picture is valid input. Each block then falls back to its intra cost with a zero
// vector, and both sums agree.
TEST(Lookahead, WithoutPreviousPictureInterEqualsIntra) {
  const Lowres cur = noise(5, 4, 1);
  const FrameAnalysis a = analyse_ext(cur, nullptr, 8, false);
  EXPECT_EQ(a.cols, 5u);
  EXPECT_EQ(a.rows, 4u);
  EXPECT_EQ(a.inter_costs, a.intra_costs);
  EXPECT_FLOAT_EQ(a.intra_share, 1.0f);
  for (const Mv& m : a.mvs) EXPECT_EQ(m, Mv{});
  uint64_t sum = 0;
  for (uint32_t c : a.intra_costs) {
    EXPECT_GT(c, 12u);
    sum += c;
  }
  EXPECT_EQ(a.intra_sum, sum);
  EXPECT_EQ(a.inter_sum, sum);
}

TEST(Lookahead, IdenticalPicturesCostSixPerBlock) {
  const Lowres cur = noise(6, 3, 2), prev = noise(6, 3, 2);
  for (bool fast : {false, true}) {
    const FrameAnalysis a = analyse_ext(cur, &prev, fast ? 2 : 8, fast);
    EXPECT_FLOAT_EQ(a.intra_share, 0.0f);
    for (size_t k = 0; k < a.inter_costs.size(); ++k) {
      // In the fast pattern a block with odd bx + by takes its left neighbour's cost. In column 0
      // there is no neighbour, so the cost stays 0. With 6 columns and 3 rows this happens only at
      // k = 6, the first block of row 1.
      const bool skipped_first_column = fast && (k % 6 + k / 6) % 2 == 1 && k % 6 == 0;
      EXPECT_EQ(a.inter_costs[k], skipped_first_column ? 0u : 6u) << k;
      EXPECT_EQ(a.mvs[k], Mv{});
    }
  }
}

TEST(Lookahead, MotionIsFoundWithinTheRefinementRange) {
  const Lowres prev = noise(6, 6, 3);
  const Lowres cur = shifted(prev, 2, -1);  // cur(x, y) = prev(x - 2, y + 1)
  const FrameAnalysis a = analyse_ext(cur, &prev, 8, false);
  // Inner blocks find the vector (-2, +1) with a zero SATD.
  const size_t k = 2 * 6 + 2;
  EXPECT_EQ(a.mvs[k], (Mv{-2, 1}));
  EXPECT_EQ(a.inter_costs[k], 6u);
  // Range 0 keeps the best candidate: the first block has only (0, 0).
  const FrameAnalysis r0 = analyse_ext(cur, &prev, 0, false);
  EXPECT_EQ(r0.mvs[0], Mv{});
  EXPECT_GT(a.inter_sum, 0u);
  // Refinement has to pay off over the whole picture: the sum at range 8 must be below the sum at
  // range 0.
  EXPECT_LT(a.inter_sum, r0.inter_sum);
}

TEST(Lookahead, FastCheckerboardCopiesLeftNeighbours) {
  const Lowres prev = noise(4, 3, 4), cur = noise(4, 3, 5);
  const FrameAnalysis a = analyse_ext(cur, &prev, 2, true);
  auto at = [&](size_t bx, size_t by) { return by * 4 + bx; };
  EXPECT_EQ(a.intra_costs[at(0, 1)], 0u);
  EXPECT_EQ(a.inter_costs[at(0, 1)], 0u);
  EXPECT_EQ(a.intra_costs[at(1, 0)], a.intra_costs[at(0, 0)]);
  EXPECT_EQ(a.inter_costs[at(1, 0)], a.inter_costs[at(0, 0)]);
  // Block (1, 1) has an even coordinate sum and is analysed itself, so (2, 1) shows copying away
  // from the picture border.
  EXPECT_EQ(a.intra_costs[at(2, 1)], a.intra_costs[at(1, 1)]);
  uint64_t intra = 0, inter = 0;
  for (size_t k = 0; k < 12; ++k) {
    intra += a.intra_costs[k];
    inter += a.inter_costs[k];
  }
  // The sums run over all 12 blocks, copied and zero ones included, not just the analysed half.
  EXPECT_EQ(a.intra_sum, intra);
  EXPECT_EQ(a.inter_sum, inter);
}

TEST(Lookahead, BCost) {
  const Lowres still = noise(5, 4, 6);
  // 10 of the 20 blocks have an even bx + by.
  EXPECT_EQ(b_cost(still, still, still), 12u * 10);
  // The arguments of b_cost are the current picture, then the past one, then the future one.
  // Unrelated noise must cost more than the 12 per counted block that a perfect match gives.
  const Lowres past = noise(5, 4, 7), future = noise(5, 4, 8), cur = noise(5, 4, 9);
  EXPECT_GT(b_cost(cur, past, future), 12u * 10);
  // Half-way pictures are cheaper as B than unrelated ones.
  const Lowres a = noise(5, 4, 10);
  // mid lies one sample from a and one sample from end, in opposite directions, so both references
  // can predict it.
  const Lowres mid = shifted(a, 1, 0), end = shifted(a, 2, 0);
  EXPECT_LT(b_cost(mid, a, end), b_cost(cur, past, future));
}

TEST(Lookahead, ApplyAq) {
  const Lowres prev = noise(3, 2, 11), cur = noise(3, 2, 12);
  FrameAnalysis a = analyse_ext(cur, &prev, 8, false);
  const FrameAnalysis before = a;
  // Two offsets for six blocks are ignored as a whole: costs stay, and qp_offsets remains empty.
  a.apply_aq({1, 2});  // wrong length: nothing changes
  EXPECT_EQ(a.intra_costs, before.intra_costs);
  EXPECT_TRUE(a.qp_offsets.empty());
  a.intra_costs[0] = 0;
  // Offset 0 means weight 1, so costs are kept, except that a cost of 0 is raised to 1.
  a.apply_aq(std::vector<float>(6, 0.0f));
  EXPECT_EQ(a.intra_costs[0], 1u);
  EXPECT_EQ(a.inter_costs, before.inter_costs);
  // apply_aq changes the costs in place, so the untouched copy is restored before the next
  // weighting.
  a = before;
  a.apply_aq(std::vector<float>(6, -6.0f));  // twice the weight
  // An offset of -6 doubles each cost, matching the H.264 quantiser step, which doubles every 6
  // QP.
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(a.inter_costs[k], 2 * before.inter_costs[k]);
  EXPECT_EQ(a.inter_sum, 2 * before.inter_sum);
  EXPECT_EQ(a.qp_offsets.size(), 6u);
}

TEST(Lookahead, MbtreeNeverRaisesQp) {
  const uint32_t seed = test::test_seed();
  std::vector<std::shared_ptr<const FrameAnalysis>> list;
  Lowres prev = noise(6, 5, seed);
  list.push_back(std::make_shared<FrameAnalysis>(analyse_ext(prev, nullptr, 8, false)));
  for (int i = 1; i < 5; ++i) {
    // For i = 1 to 4 the horizontal shift is 0, 1, -1, 0 while the picture always moves down by
    // one, so consecutive pictures predict each other well.
    Lowres cur = shifted(prev, i % 3 - 1, 1);
    list.push_back(std::make_shared<FrameAnalysis>(analyse_ext(cur, &prev, 8, false)));
    prev = std::move(cur);
  }
  // A single picture has no later one that depends on it, so all 30 offsets stay at zero.
  EXPECT_EQ(mbtree_offsets({list[0]}, 2.0f), std::vector<float>(30, 0.0f));
  const std::vector<float> off = mbtree_offsets(list, 2.0f);
  ASSERT_EQ(off.size(), 30u);
  float lowest = 0;
  for (float o : off) {
    EXPECT_LE(o, 0.0f);
    lowest = std::min(lowest, o);
  }
  // Without this bound a function returning only zeros would pass the loop above.
  EXPECT_LT(lowest, -1.0f);  // well predicted blocks are worth more bits
}

}  // namespace
}  // namespace video_encoder::lookahead
