// Intra predictors: every 4x4 and 8x8 mode against the standard's formulas, the filter, the
// 16x16 and chroma predictors, and the best-mode search.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dsp/intra.h"
#include "dsp/intra_gather.h"
#include "dsp/pixel.h"
#include "test_util.h"

namespace video_encoder::dsp {
namespace {

// The prediction of ITU-T H.264 clauses 8.3.1.2 (n = 4) and 8.3.2.2 (n = 8, on filtered edges),
// written as the standard states it, with p(x, -1) and p(-1, y).
uint8_t standard_pred(const IntraEdges& e, int n, int mode, int x, int y) {
  // Maps the standard's coordinates onto the edge arrays. An index beyond the edges, or one inside
  // the block, aborts, so a wrong formula ends the run instead of comparing a stray value. The
  // limits are 15 for the top row and 7 for the left column, the last samples an 8x8 block can
  // use.
  auto P = [&](int px, int py) -> int {
    if (px < -1 || py < -1 || px > 15 || py > 7 || (px >= 0 && py >= 0)) std::abort();
    if (px == -1 && py == -1) return e.top_left;
    if (py == -1) return e.top[px];
    return e.left[py];
  };
  auto t3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
  auto t2 = [](int a, int b) { return (a + b + 1) >> 1; };
  const int last = 2 * n - 1;
  switch (mode) {
    case 0:
      return static_cast<uint8_t>(P(x, -1));
    case 1:
      return static_cast<uint8_t>(P(-1, y));
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < n; ++i) {
        st += e.top[i];
        sl += e.left[i];
      }
      // l is log2 of n, so the shifts divide by the number of samples summed. With both edges and
      // n = 4 that is (st + sl + 4) >> 3, with one edge (st + 2) >> 2.
      const int l = n == 4 ? 2 : 3;
      if (e.has_top && e.has_left) return static_cast<uint8_t>((st + sl + n) >> (l + 1));
      if (e.has_top) return static_cast<uint8_t>((st + n / 2) >> l);
      if (e.has_left) return static_cast<uint8_t>((sl + n / 2) >> l);
      return 128;
    }
    // At the bottom-right sample x + y + 2 would be 2n, one past the top row. The last sample
    // stands in for the missing one, which turns a + 2b + b into a + 3b.
    case 3:
      if (x == n - 1 && y == n - 1)
        return static_cast<uint8_t>((P(last - 1, -1) + 3 * P(last, -1) + 2) >> 2);
      return static_cast<uint8_t>(t3(P(x + y, -1), P(x + y + 1, -1), P(x + y + 2, -1)));
    // Samples above the diagonal come from the top row, those below it from the left column, and
    // the diagonal is centred on the corner. One step off the diagonal the farthest index is -1,
    // which P resolves to the corner.
    case 4:
      if (x > y) return static_cast<uint8_t>(t3(P(x - y - 2, -1), P(x - y - 1, -1), P(x - y, -1)));
      if (x < y) return static_cast<uint8_t>(t3(P(-1, y - x - 2), P(-1, y - x - 1), P(-1, y - x)));
      return static_cast<uint8_t>(t3(P(0, -1), P(-1, -1), P(-1, 0)));
    // z tells which edge the slanted line meets. Even z averages two top samples, odd z filters
    // three, -1 straddles the corner, and anything lower runs down the left column: x = 0, y = 3
    // gives z = -3 and reads left[2], left[1], left[0].
    case 5: {
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0)
        return static_cast<uint8_t>(t2(P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1)));
      if (z >= 0)
        return static_cast<uint8_t>(
            t3(P(x - (y >> 1) - 2, -1), P(x - (y >> 1) - 1, -1), P(x - (y >> 1), -1)));
      if (z == -1) return static_cast<uint8_t>(t3(P(-1, 0), P(-1, -1), P(0, -1)));
      return static_cast<uint8_t>(
          t3(P(-1, y - 2 * x - 1), P(-1, y - 2 * x - 2), P(-1, y - 2 * x - 3)));
    }
    // Mode 5 with x and y exchanged: the left column now serves z >= 0 and the top row serves z <
    // -1.
    case 6: {
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0)
        return static_cast<uint8_t>(t2(P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1))));
      if (z >= 0)
        return static_cast<uint8_t>(
            t3(P(-1, y - (x >> 1) - 2), P(-1, y - (x >> 1) - 1), P(-1, y - (x >> 1))));
      if (z == -1) return static_cast<uint8_t>(t3(P(-1, 0), P(-1, -1), P(0, -1)));
      return static_cast<uint8_t>(
          t3(P(x - 2 * y - 1, -1), P(x - 2 * y - 2, -1), P(x - 2 * y - 3, -1)));
    }
    // Only the top row is read, but past the block's own width: up to index 6 for n = 4 and 12 for
    // n = 8. The above-right samples must therefore hold real or repeated values.
    case 7:
      if (y % 2 == 0) return static_cast<uint8_t>(t2(P(x + (y >> 1), -1), P(x + (y >> 1) + 1, -1)));
      return static_cast<uint8_t>(
          t3(P(x + (y >> 1), -1), P(x + (y >> 1) + 1, -1), P(x + (y >> 1) + 2, -1)));
    // The left column has no samples below n - 1, so the formulas run out at z = 2n - 3, which is
    // 5 for n = 4 and 13 for n = 8. At that point the last sample is weighted three times, and
    // beyond it the prediction is that sample alone.
    case 8: {
      const int z = x + 2 * y;
      const int lim = 2 * n - 3;
      if (z < lim && z % 2 == 0)
        return static_cast<uint8_t>(t2(P(-1, y + (x >> 1)), P(-1, y + (x >> 1) + 1)));
      if (z < lim)
        return static_cast<uint8_t>(
            t3(P(-1, y + (x >> 1)), P(-1, y + (x >> 1) + 1), P(-1, y + (x >> 1) + 2)));
      if (z == lim) return static_cast<uint8_t>((P(-1, n - 2) + 3 * P(-1, n - 1) + 2) >> 2);
      return static_cast<uint8_t>(P(-1, n - 1));
    }
  }
  return 0;
}

// Bit m of the result is set when mode m can be predicted from the edges present. DC, bit 2, is in
// every mask because it needs no edge.
uint32_t allowed(const IntraEdges& e) {
  if (e.has_top && e.has_left && e.has_top_left) return 0x1FF;
  // 0x70 covers modes 4, 5 and 6, the ones that read the corner.
  if (e.has_top && e.has_left) return 0x1FF & ~0x70u;
  if (e.has_top) return (1 << 0) | (1 << 2) | (1 << 3) | (1 << 7);
  if (e.has_left) return (1 << 1) | (1 << 2) | (1 << 8);
  return 1 << 2;
}

// The low four bits of flags ask for the top, left, corner and above-right edges in that order.
// The corner is granted only together with both edges, and above-right only together with the top.
IntraEdges random_edges(std::mt19937& rng, int n, int flags) {
  IntraEdges e;
  e.has_top = flags & 1;
  e.has_left = flags & 2;
  e.has_top_left = (flags & 4) && e.has_top && e.has_left;
  e.has_top_right = (flags & 8) && e.has_top;
  // One of three sample ranges is drawn per call: all of 0 to 255, only 250 to 255, or only 0 to
  // 5. The narrow ones put the rounding right at the two ends of the 8-bit range.
  const int spread = static_cast<int>(rng() % 3);
  for (auto& v : e.top)
    v = static_cast<uint8_t>(spread == 0 ? rng() : spread == 1 ? 250 + rng() % 6 : rng() % 6);
  for (auto& v : e.left)
    v = static_cast<uint8_t>(spread == 0 ? rng() : spread == 1 ? 250 + rng() % 6 : rng() % 6);
  e.top_left = static_cast<uint8_t>(rng());
  // Without above-right samples the last top sample is repeated over n to 2n - 1, since modes 3
  // and 7 read those places whether or not the edge exists.
  if (!e.has_top_right) {
    for (int i = n; i < 2 * n; ++i) e.top[i] = e.top[n - 1];
  }
  return e;
}

TEST(IntraGather, EveryModeMatchesTheStandard) {
  std::mt19937 rng(test::test_seed());
  for (int n : {4, 8}) {
    for (int round = 0; round < 400; ++round) {
      IntraEdges e = random_edges(rng, n, static_cast<int>(rng() % 16));
      // Predictor and reference formulas must both see the filtered edges for 8x8. The filtered
      // copy also supplies the flags that allowed() reads.
      if (n == 8) e = intra::filter8x8_edge(e);
      const intra_gather::PredSrc p = intra_gather::PredSrc::make(e, n);
      const uint32_t mask = allowed(e);
      for (int mode = 0; mode < 9; ++mode) {
        // Modes whose edges are absent have to be skipped here, because the predictor stops the
        // process on them, as AbsentEdgesStop checks.
        if (!(mask & (1u << mode))) continue;
        // Eight rows at a stride of 16 take exactly 128 bytes; a 4x4 block uses just the start of
        // the first four rows.
        uint8_t out[64 * 2];
        p.predict_scalar(mode, std::span<uint8_t>(out, sizeof out), 16);
        for (int y = 0; y < n; ++y) {
          for (int x = 0; x < n; ++x) {
            ASSERT_EQ(out[y * 16 + x], standard_pred(e, n, mode, x, y))
                << "n " << n << " mode " << mode << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(IntraGather, ChosenCases) {
  // Diagonal down left, n = 4, above-right 10 20 30 40: bottom-right (30 + 3 * 40 + 2) >> 2.
  IntraEdges e;
  e.has_top = e.has_top_right = true;
  const uint8_t top[8] = {1, 2, 3, 4, 10, 20, 30, 40};
  std::copy(top, top + 8, e.top);
  auto p = intra_gather::PredSrc::make(e, 4);
  uint8_t out[16];
  p.predict_scalar(3, out, 4);
  EXPECT_EQ(out[15], 38);
  // Horizontal up: x + 2y > 5 gives left[3]; x + 2y = 5 gives (left[2] + 3 left[3] + 2) >> 2.
  IntraEdges l;
  l.has_left = true;
  const uint8_t left[4] = {9, 50, 100, 200};
  std::copy(left, left + 4, l.left);
  p = intra_gather::PredSrc::make(l, 4);
  p.predict_scalar(8, out, 4);
  EXPECT_EQ(out[3 * 4 + 3], 200);
  EXPECT_EQ(out[2 * 4 + 2], 200);
  // 702 >> 2 = 175. The sample is x = 1, y = 2, exactly on the limit, while its right neighbour is
  // already past it and takes left[3] unchanged.
  EXPECT_EQ(out[2 * 4 + 1], (100 + 3 * 200 + 2) >> 2);
  // No edges: DC 128 for both sizes.
  for (int n : {4, 8}) {
    p = intra_gather::PredSrc::make(IntraEdges{}, n);
    uint8_t b[64];
    p.predict_scalar(2, std::span<uint8_t>(b, 64), static_cast<size_t>(n));
    for (int i = 0; i < n * n; ++i) EXPECT_EQ(b[i], 128);
  }
  // The filter with the top edge only and no corner.
  IntraEdges t;
  // has_top_right stays false, yet the values expected below use top[8] to top[15] as stored:
  // f.top[7] is (60 + 2 * 70 + 80 + 2) >> 2 = 70. Whoever calls the filter must have filled that
  // half. At either end the missing neighbour is replaced by the end sample, giving 3 and 148.
  t.has_top = true;
  for (int i = 0; i < 16; ++i) t.top[i] = static_cast<uint8_t>(10 * i);
  const IntraEdges f = intra::filter8x8_edge(t);
  EXPECT_EQ(f.top[0], (3 * 0 + 10 + 2) >> 2);
  EXPECT_EQ(f.top[15], (140 + 3 * 150 + 2) >> 2);
  EXPECT_EQ(f.top[7], 70);
}

// Each EXPECT_DEATH statement runs in a child process, and the empty pattern accepts whatever it
// prints. Vertical prediction dies for lack of a top edge.
TEST(IntraGatherDeathTest, AbsentEdgesStop) {
  const auto p = intra_gather::PredSrc::make(IntraEdges{}, 4);
  uint8_t out[16];
  EXPECT_DEATH(p.predict_scalar(0, out, 4), "");
  // DC needs no edge, so here the size of the buffer is what stops the call: four rows at stride 4
  // need 16 bytes.
  uint8_t small[10];
  EXPECT_DEATH(p.predict_scalar(2, small, 4), "");
}

TEST(IntraGather, BestModeSearch) {
  IntraEdges e;
  e.has_top = e.has_left = e.has_top_left = true;
  for (int i = 0; i < 16; ++i) e.top[i] = 100;
  for (int i = 0; i < 8; ++i) e.left[i] = 100;
  e.top_left = 100;
  const auto p = intra_gather::PredSrc::make(e, 4);
  uint8_t src[16];
  // The residual against a flat 100 repeats 0, 1, 2, so the SATD is above zero and must show up in
  // the cost.
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(100 + (i % 3));
  uint8_t pred[16];
  p.predict_scalar(2, pred, 4);
  const int32_t satd = static_cast<int32_t>(pixel::satd4x4(src, 4, pred, 4));
  // DC only: its SATD plus 4 x factor, or plus 1 x factor when DC is the predicted mode.
  EXPECT_EQ(intra_gather::intra_nxn_best(p, src, 4, 1u << 2, 0, 10), std::make_pair(2, satd + 40));
  EXPECT_EQ(intra_gather::intra_nxn_best(p, src, 4, 1u << 2, 2, 10), std::make_pair(2, satd + 10));
  // Flat edges: every mode predicts 100, so without a predicted mode all costs tie and the
  // lowest mode wins.
  EXPECT_EQ(intra_gather::intra_nxn_best(p, src, 4, 0x1FE, 9, 10), std::make_pair(1, satd + 40));
  // The predicted mode's smaller signalling cost breaks the tie.
  EXPECT_EQ(intra_gather::intra_nxn_best(p, src, 4, 0x1FF, 5, 10), std::make_pair(5, satd + 10));
  // An empty mask leaves nothing to try. The cost is then the largest int32, and the mode returned
  // equals the predicted mode passed in, so callers still get a valid mode number.
  EXPECT_EQ(intra_gather::intra_nxn_best(p, src, 4, 0, 2, 10),
            std::make_pair(2, std::numeric_limits<int32_t>::max()));
}

// Mode numbers differ between the two predictors: for 16x16, 0 is vertical, 1 horizontal, 2 DC and
// 3 plane, while for chroma 0 is DC, 1 horizontal and 2 vertical.
TEST(Intra, SixteenAndChroma) {
  uint8_t dst[16 * 16];
  // No edges: DC 128.
  intra::pred16x16(2, EdgeRefs{}, dst, 16);
  for (uint8_t v : dst) EXPECT_EQ(v, 128);
  uint8_t c[64];
  intra::pred_chroma8x8(0, EdgeRefs{}, c, 8);
  for (uint8_t v : c) EXPECT_EQ(v, 128);
  // Plane prediction on steep rising and falling edges: the ramp clips at 255 and at 0 and
  // never wraps.
  for (bool rising : {true, false}) {
    uint8_t top[16], left[16];
    for (int i = 0; i < 16; ++i) {
      top[i] = left[i] = static_cast<uint8_t>(rising ? 16 * i + 15 : 240 - 16 * i);
    }
    const int corner = rising ? 0 : 255;
    EdgeRefs e{top, left, static_cast<uint8_t>(corner), true, true};
    intra::pred16x16(3, e, dst, 16);
    // Index -1 is reached in the last term of h, where x = 7 gives T(6 - 7), and it means the
    // corner.
    auto T = [&](int i) { return i < 0 ? corner : top[i]; };
    int h = 0;
    for (int x = 0; x < 8; ++x) h += (x + 1) * (T(8 + x) - T(6 - x));
    // Top and left hold the same values, so one slope b serves both directions. Rising: h = 6520,
    // b = 509, a = 8160, and the last sample is 16320 >> 5 = 510, clipped to 255. Falling: b =
    // -509, a = 0, and the last sample is -254, clipped to 0.
    const int b = (5 * h + 32) >> 6, a = 16 * (top[15] + left[15]);
    bool clipped = false;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int raw = (a + b * (x - 7) + b * (y - 7) + 16) >> 5;
        clipped |= raw > 255 || raw < 0;
        ASSERT_EQ(dst[y * 16 + x], std::clamp(raw, 0, 255)) << x << "," << y;
      }
    }
    // Guards the test itself: if no raw value left 0 to 255, the comparison above would say
    // nothing about clipping.
    EXPECT_TRUE(clipped);
    EXPECT_EQ(dst[255], rising ? 255 : 0);
  }
  uint8_t top[16], left[16];
  for (int i = 0; i < 16; ++i) {
    top[i] = static_cast<uint8_t>(3 * i);
    left[i] = static_cast<uint8_t>(200 - i);
  }
  // Chroma DC by quarters with both edges.
  uint8_t ct[8] = {10, 10, 10, 10, 50, 50, 50, 50}, cl[8] = {20, 20, 20, 20, 90, 90, 90, 90};
  // The top-left and bottom-right quarters average both edges: (40 + 80 + 4) >> 3 = 15 and (200 +
  // 360 + 4) >> 3 = 70. The other two use only the edge they touch, 50 from the top and 90 from
  // the left.
  intra::pred_chroma8x8(0, EdgeRefs{ct, cl, 0, true, true}, c, 8);
  EXPECT_EQ(c[0], 15);
  EXPECT_EQ(c[7], 50);
  EXPECT_EQ(c[7 * 8], 90);
  EXPECT_EQ(c[63], 70);
  // With one edge missing, each quarter falls back to the part of the other edge in line with it,
  // so the bottom-left quarter takes 10 from the top samples over its columns.
  intra::pred_chroma8x8(0, EdgeRefs{ct, {}, 0, true, false}, c, 8);
  EXPECT_EQ(c[7 * 8], 10);
  EXPECT_EQ(c[63], 50);
  intra::pred_chroma8x8(0, EdgeRefs{{}, cl, 0, false, true}, c, 8);
  EXPECT_EQ(c[7], 20);
  EXPECT_EQ(c[63], 90);
  // Horizontal, vertical.
  intra::pred_chroma8x8(1, EdgeRefs{ct, cl, 0, true, true}, c, 8);
  EXPECT_EQ(c[5 * 8 + 3], 90);
  intra::pred_chroma8x8(2, EdgeRefs{ct, cl, 0, true, true}, c, 8);
  EXPECT_EQ(c[5 * 8 + 6], 50);
  intra::pred16x16(0, EdgeRefs{top, left, 0, true, true}, dst, 16);
  EXPECT_EQ(dst[9 * 16 + 4], top[4]);
  intra::pred16x16(1, EdgeRefs{top, left, 0, true, true}, dst, 16);
  EXPECT_EQ(dst[9 * 16 + 4], left[9]);
}

}  // namespace
}  // namespace video_encoder::dsp
