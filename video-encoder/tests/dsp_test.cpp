// Block kernels: tables of cases, every vector path against the scalar one on random data, and
// forward transform + quantisation + inverse transform against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/deblock.h"
#include "dsp/intra_gather.h"
#include "dsp/kernels.h"
#include "dsp/mc.h"
#include "dsp/pixel.h"
#include "dsp/portable.h"
#include "dsp/transform.h"
#include "quant.h"
#include "test_util.h"

namespace video_encoder::dsp {
namespace {

using Block = std::vector<uint8_t>;

Block filled(size_t n, uint8_t v) { return Block(n, v); }

std::vector<Isa> vector_isas() {
  std::vector<Isa> out;
  for (Isa isa : {Isa::kSse2, Isa::kAvx2}) {
    // A null table means that the instruction set cannot be used here, so callers may dereference
    // the tables of the sets returned. The list can be empty.
    if (kernels_for(isa) != nullptr) out.push_back(isa);
  }
  return out;
}

TEST(Pixel, TableOfCases) {
  Block zero = filled(64, 0), one = filled(64, 1);
  Block impulse = zero;
  // Index 9 is row 2, column 1 when the buffer is read four wide, and row 1, column 1 when it is
  // read eight wide.
  impulse[9] = 1;
  EXPECT_EQ(pixel::satd4x4(zero, 4, zero, 4), 0u);
  // A single 1 spreads into 16 Hadamard coefficients of size 1, whose sum of 16 is halved to 8.
  // The block of ones gives the same result from one coefficient of 16.
  EXPECT_EQ(pixel::satd4x4(impulse, 4, zero, 4), 8u);
  EXPECT_EQ(pixel::satd4x4(one, 4, zero, 4), 8u);
  EXPECT_EQ(pixel::sa8d8x8(zero, 8, zero, 8), 0u);
  // In the 8x8 case the 64 coefficients of size 1 sum to 64, and the result is a quarter of that.
  EXPECT_EQ(pixel::sa8d8x8(impulse, 8, zero, 8), 16u);
  EXPECT_EQ(pixel::sa8d8x8(one, 8, zero, 8), 16u);
  EXPECT_EQ(portable::max_abs_diff(zero, 8, zero, 8, 8, 8), 0);
  Block white = filled(64, 255);
  EXPECT_EQ(portable::max_abs_diff(zero, 8, white, 8, 8, 8), 255);
  // An area with no width or no height holds no samples, so its largest difference is 0 even where
  // the buffers differ.
  EXPECT_EQ(portable::max_abs_diff(zero, 8, white, 8, 0, 8), 0);
  EXPECT_EQ(portable::max_abs_diff(zero, 8, white, 8, 8, 0), 0);
  // Mixed strides: a 4x4 block inside a 32-wide buffer against a packed one.
  Block wide = filled(32 * 4, 0);
  // This is sample (3, 3), the last one of the 4x4 block. Reading the buffer with the other
  // block's stride of 4 would miss it and give 0.
  wide[32 * 3 + 3] = 1;
  Block packed = filled(16, 0);
  EXPECT_EQ(pixel::satd4x4(wide, 32, packed, 4), 8u);

  std::array<int32_t, 64> h{};
  for (int i = 0; i < 8; ++i) h[8 * i + 3] = 1;  // column 3 of ones
  // The arguments are a start index and a step, so 3 and 8 walk down column 3. The pass works in
  // place: the sum of eight ones lands in the first entry and the other seven cancel.
  pixel::h8(h, 3, 8);
  EXPECT_EQ(h[3], 8);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(h[8 * i + 3], 0);
}

TEST(PixelDeathTest, ShortAreasStop) {
  // A 4x4 block at stride 4 reaches up to 3 * 4 + 4 = 16 samples, one more than this buffer has.
  Block small(15);
  Block ok(16);
  EXPECT_DEATH(pixel::satd4x4(small, 4, ok, 4), "outside");
  std::array<int32_t, 64> h{};
  // Starting at 8 with step 8, the eighth element is 8 + 7 * 8 = 64, one past the end of the
  // array.
  EXPECT_DEATH(pixel::h8(h, 8, 8), "");
}

TEST(Transform, TableOfCases) {
  Block src = filled(16, 7), pred = filled(16, 7);
  std::array<int16_t, 16> c4;
  transform::sub_dct4(src, 4, pred, 4, c4);
  for (int16_t v : c4) EXPECT_EQ(v, 0);
  src = filled(16, 8);
  transform::sub_dct4(src, 4, pred, 4, c4);
  // The transform is not normalised: a residual of 1 in all 16 samples adds up to a DC of 16.
  EXPECT_EQ(c4[0], 16);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(c4[i], 0);

  Block s8 = filled(64, 0), p8 = filled(64, 0);
  p8[0] = 1;  // residual -1 at (0, 0)
  std::array<int16_t, 64> c8;
  transform::sub_dct8(s8, 8, p8, 8, c8);
  // The shifts in the forward transform round down, so -1 >> 2 is -1 and not 0. Entry 3 is -1 +
  // (-1 >> 2) = -2; rounding towards zero would give -1 there.
  const int16_t row0[8] = {-1, -2, -1, -2, -1, 0, -1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c8[i], row0[i]) << i;
  s8 = filled(64, 255);
  transform::sub_dct8(s8, 8, filled(64, 0), 8, c8);
  // 64 * 255 = 16320, the largest DC that 8-bit samples can give, still fits 16 bits.
  EXPECT_EQ(c8[0], 16320);

  Block dst = {0, 100, 254, 255, 0, 100, 254, 255, 0, 100, 254, 255, 0, 100, 254, 255};
  const Block orig = dst;
  std::array<int16_t, 16> zero{};
  transform::add_idct4(dst, 4, zero);
  EXPECT_EQ(dst, orig);
  std::array<int16_t, 16> dc32{};
  // The inverse transform ends in (x + 32) >> 6, so 32 is the smallest DC that adds 1 to the
  // samples.
  dc32[0] = 32;
  transform::add_idct4(dst, 4, dc32);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], std::min(255, orig[i] + 1));
  std::array<int16_t, 16> big{};
  // (32000 + 32) >> 6 is 500, more than the whole sample range, so the samples must clip at 255
  // and, with the sign turned, at 0.
  big[0] = 32000;
  transform::add_idct4(dst, 4, big);
  for (uint8_t v : dst) EXPECT_EQ(v, 255);
  big[0] = -32000;
  transform::add_idct4(dst, 4, big);
  for (uint8_t v : dst) EXPECT_EQ(v, 0);

  dst = filled(16, 10);
  // (-33 + 32) >> 6 is -1, because the shift rounds down, which turns 10 into 9. The 31 that
  // follows gives 63 >> 6 = 0 and changes nothing.
  transform::add_dc4(dst, 4, -33);
  for (uint8_t v : dst) EXPECT_EQ(v, 9);
  transform::add_dc4(dst, 4, 31);
  for (uint8_t v : dst) EXPECT_EQ(v, 9);
  // add_dc4 equals add_idct4 of a DC-only block.
  for (int dc : {-4000, -97, -32, 0, 31, 32, 95, 5000}) {
    // Samples near 0 and near 255 bring the clipping into play along with the rounding.
    Block a = {0, 1, 2, 3, 50, 60, 70, 80, 128, 129, 130, 131, 250, 252, 254, 255}, b = a;
    std::array<int16_t, 16> blk{};
    blk[0] = static_cast<int16_t>(dc);
    transform::add_idct4(a, 4, blk);
    transform::add_dc4(b, 4, dc);
    EXPECT_EQ(a, b) << dc;
  }

  std::array<int32_t, 16> h;
  h.fill(1);
  transform::hadamard4_dc_fwd(h);
  // Sixteen ones sum to 16 and the transform halves its output, hence 8.
  EXPECT_EQ(h[0], 8);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(h[i], 0);
  h.fill(-1);
  transform::hadamard4_dc_fwd(h);
  EXPECT_EQ(h[0], -8);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(h[i], 0);
}

// Quantising the forward transform at a low QP and reconstructing with the standard's
// dequantisation and inverse transform gives back the source within rounding.
TEST(Transform, ForwardQuantInverseRoundTrip) {
  std::mt19937 rng(test::test_seed());
  const quant::QuantTables q = quant::QuantTables::make(32, 32);  // plain rounding
  for (int round = 0; round < 300; ++round) {
    // QP stays between 0 and 3, where the quantiser step is below one sample; that is what makes
    // the tolerance of 1 below possible. It also keeps q6 at 0.
    const int qp = static_cast<int>(rng() % 4);
    const int q6 = qp / 6;
    Block src(64), pred(64);
    for (size_t i = 0; i < 64; ++i) {
      src[i] = static_cast<uint8_t>(rng());
      pred[i] = static_cast<uint8_t>(rng());
    }
    {
      std::array<int16_t, 16> c;
      transform::sub_dct4(src, 8, pred, 8, c);
      std::array<int16_t, 16> d;
      for (int i = 0; i < 16; ++i) {
        const int64_t m = std::abs(c[i]) * int64_t{q.mf4[qp][i]};
        // The magnitude is rounded and the sign put back afterwards, so positive and negative
        // coefficients round alike.
        const int64_t level = (m + q.round4_intra[qp][i]) >> (15 + q6);
        d[i] = static_cast<int16_t>((c[i] < 0 ? -level : level) * q.dequant4[qp][i]);
      }
      Block rec = pred;
      // The inverse transform adds to what is in the buffer, so the reconstruction has to start as
      // a copy of the prediction.
      transform::add_idct4(rec, 8, d);
      for (int y = 0; y < 4; ++y) {
        // Only the top left 4x4 block of the 8-wide buffer was coded here, hence the row step of
        // 8.
        for (int x = 0; x < 4; ++x) ASSERT_LE(std::abs(rec[8 * y + x] - src[8 * y + x]), 1);
      }
    }
    {
      std::array<int16_t, 64> c;
      transform::sub_dct8(src, 8, pred, 8, c);
      std::array<int16_t, 64> d;
      for (int i = 0; i < 64; ++i) {
        const int64_t m = std::abs(c[i]) * int64_t{q.mf8[qp][i]};
        const int64_t level = (m + q.round8_intra[qp][i]) >> (16 + q6);
        const int64_t s = (c[i] < 0 ? -level : level) * q.dequant8[qp][i];
        // The 8x8 scale leaves 6 - q6 bits to remove, with half of the divisor added first: at q6
        // = 0 this is (s + 32) >> 6. The form holds for q6 up to 5, beyond which the shift for the
        // half would be negative.
        d[i] = static_cast<int16_t>((s + (int64_t{1} << (5 - q6))) >> (6 - q6));
      }
      Block rec = pred;
      transform::add_idct8(rec, 8, d);
      for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(rec[i] - src[i]), 1) << i;
    }
  }
}

TEST(Mc, HpelRowCases) {
  // A flat plane gives the same value in all three planes.
  const size_t stride = 64;
  Block plane(stride * 8, 77);
  uint8_t h[16], v[16], c[16];
  // The six-tap filter reads two samples before and three after a position, in both directions.
  // Starting at row 2 of 8 and column 8 keeps those reads inside the plane.
  mc::hpel_row(plane.data() + 2 * stride + 8, stride, h, v, c, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(h[i], 77);
    EXPECT_EQ(v[i], 77);
    EXPECT_EQ(c[i], 77);
  }
  // Six samples 0 0 255 255 0 0 around a position clip to 255; 0 255 0 0 255 0 to 0.
  for (auto [row, want] : {std::pair{std::array<uint8_t, 6>{0, 0, 255, 255, 0, 0}, 255},
                           std::pair{std::array<uint8_t, 6>{0, 255, 0, 0, 255, 0}, 0}}) {
    Block p(stride * 8, 0);
    for (int y = 0; y < 8; ++y) {
      // The six samples stand in columns 8 to 13 and the call starts at column 10, so they are
      // exactly the filter's window. With taps 1, -5, 20, 20, -5, 1 the first row gives (40 * 255
      // + 16) >> 5 = 319, which clips to 255; the second sums to -10 * 255 and clips to 0.
      for (int i = 0; i < 6; ++i) p[y * stride + 8 + i] = row[i];
    }
    mc::hpel_row(p.data() + 2 * stride + 10, stride, h, v, c, 1);
    EXPECT_EQ(h[0], want);
    // Columns 0 0 255 255 0 0 vertically as well.
    Block q(stride * 8, 0);
    for (int y = 0; y < 6; ++y) {
      for (size_t x = 0; x < stride; ++x) q[y * stride + x] = row[y];
    }
    mc::hpel_row(q.data() + 2 * stride + 10, stride, h, v, c, 1);
    EXPECT_EQ(v[0], want);
  }
}

// Every vector kernel against the scalar one on random data.
TEST(Kernels, VectorPathsMatchScalar) {
  const Kernels& ref = *kernels_for(Isa::kScalar);
  const auto isas = vector_isas();
  if (isas.empty()) GTEST_SKIP() << "no vector instruction sets";
  std::mt19937 rng(test::test_seed());
  // Mode 0 draws from the full range, mode 1 just 0 and 255, which drives sums and differences to
  // their extremes, and the remaining mode the narrow band from 120 to 135.
  auto fill = [&](Block& b, int mode) {
    for (uint8_t& x : b) {
      x = mode == 0   ? static_cast<uint8_t>(rng())
          : mode == 1 ? static_cast<uint8_t>(rng() % 2 * 255)
                      : static_cast<uint8_t>(120 + rng() % 16);
    }
  };
  for (Isa isa : isas) {
    SCOPED_TRACE(isa_name(isa));
    const Kernels& k = *kernels_for(isa);
    for (int round = 0; round < 2000; ++round) {
      const size_t sa = 8 + rng() % 40, sb = 8 + rng() % 40;
      Block a(sa * 8), b(sb * 8);
      // Together the two expressions run through all nine pairs of fill modes in nine rounds.
      fill(a, round % 3);
      fill(b, (round / 3) % 3);
      ASSERT_EQ(k.satd4x4(a.data(), sa, b.data(), sb), ref.satd4x4(a.data(), sa, b.data(), sb));
      ASSERT_EQ(k.sa8d8x8(a.data(), sa, b.data(), sb), ref.sa8d8x8(a.data(), sa, b.data(), sb));
      {
        const size_t w = rng() % 70, h = rng() % 5;
        const size_t s1 = w + rng() % 9, s2 = w + rng() % 9;
        // Width and stride can both be 0 here; the extra sample keeps the buffers from being empty
        // then.
        Block p(s1 * 5 + 1), q(s2 * 5 + 1);
        fill(p, 0);
        fill(q, 2);
        ASSERT_EQ(k.max_abs_diff(p.data(), s1, q.data(), s2, w, h),
                  ref.max_abs_diff(p.data(), s1, q.data(), s2, w, h));
        // Equality of a block with itself, a copy and the copy with one sample changed.
        ASSERT_EQ(k.same_block(p.data(), s1, q.data(), s2, w, h),
                  ref.same_block(p.data(), s1, q.data(), s2, w, h));
        ASSERT_EQ(ref.same_block(p.data(), s1, q.data(), s2, w, h),
                  ref.max_abs_diff(p.data(), s1, q.data(), s2, w, h) == 0);
      }
      for (auto [w, h] : {std::pair<size_t, size_t>{16, 16}, {8, 8}, {16, 6}, {8, 4}, {5, 3}}) {
        const size_t s1 = w + rng() % 9, s2 = w + rng() % 9;
        Block p(s1 * h), q(s2 * h);
        fill(p, round % 3);
        // Just w samples of a row are copied and the padding of q stays 0, so a kernel that looked
        // past the width could report a difference that is not there.
        for (size_t y = 0; y < h; ++y) std::copy_n(p.data() + y * s1, w, q.data() + y * s2);
        ASSERT_TRUE(k.same_block(p.data(), s1, q.data(), s2, w, h)) << w << "x" << h;
        const size_t x = rng() % w, y = rng() % h;
        // The value is between 1 and 255, never 0, so the exclusive or is certain to change the
        // sample.
        q[y * s2 + x] ^= static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_FALSE(k.same_block(p.data(), s1, q.data(), s2, w, h)) << w << "x" << h;
      }
      {
        // Block sums and averages at the widths the motion search uses, and odd ones.
        static constexpr size_t kWidths[] = {16, 8, 4, 3, 32, 24};
        const size_t w = kWidths[round % 6], h = 1 + rng() % 16;
        const size_t s1 = w + rng() % 9, s2 = w + rng() % 9;
        Block p(s1 * h), q(s2 * h), d1(w * h), d2(w * h);
        fill(p, round % 3);
        fill(q, (round / 3) % 3);
        ASSERT_EQ(k.sad(p.data(), s1, q.data(), s2, w, h),
                  ref.sad(p.data(), s1, q.data(), s2, w, h));
        // Four blocks of one plane against the source at once, as the motion search asks.
        const size_t sr = w + 3 + rng() % 9;
        // The references start up to three rows down and three columns in. The last sample read
        // lies within sr * (h + 3) + 3, since w is at most sr.
        Block plane(sr * (h + 3) + 3);
        fill(plane, (round / 5) % 3);
        const uint8_t* r4[4];
        for (int j = 0; j < 4; ++j) r4[j] = plane.data() + (rng() % 4) * sr + rng() % 4;
        uint32_t o1[4], o2[4];
        k.sad_x4(p.data(), s1, r4, sr, w, h, o1);
        ref.sad_x4(p.data(), s1, r4, sr, w, h, o2);
        for (int j = 0; j < 4; ++j) {
          ASSERT_EQ(o1[j], o2[j]) << w << "x" << h;
          // Comparing with the single-block sum as well ties the four-block kernel to the plain
          // one, not merely the two paths to each other.
          ASSERT_EQ(o2[j], ref.sad(p.data(), s1, r4[j], sr, w, h));
        }
        k.avg(d1.data(), w, p.data(), s1, q.data(), s2, w, h);
        ref.avg(d2.data(), w, p.data(), s1, q.data(), s2, w, h);
        ASSERT_TRUE(d1 == d2);
      }
      std::array<int16_t, 64> c1, c2;
      k.sub_dct4(a.data(), sa, b.data(), sb, c1.data());
      ref.sub_dct4(a.data(), sa, b.data(), sb, c2.data());
      // The 4x4 transform fills 16 of the 64 entries and the rest are not initialised yet, so the
      // comparison must stop there.
      ASSERT_TRUE(std::equal(c1.begin(), c1.begin() + 16, c2.begin()));
      k.sub_dct8(a.data(), sa, b.data(), sb, c1.data());
      ref.sub_dct8(a.data(), sa, b.data(), sb, c2.data());
      ASSERT_EQ(c1, c2);
      std::array<int16_t, 64> coef;
      // 65536 spans all 16-bit values, so the paths also have to agree where intermediate sums
      // leave the 16-bit range.
      const int range = round % 4 == 0 ? 65536 : round % 4 == 1 ? 8192 : 512;
      for (int16_t& x : coef) x = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
      Block d1 = a, d2 = a;
      k.add_idct4(d1.data(), sa, coef.data());
      ref.add_idct4(d2.data(), sa, coef.data());
      ASSERT_EQ(d1, d2);
      // The 8x8 result goes on top of the 4x4 one; both buffers were just shown to be equal, so
      // the starting point is the same.
      k.add_idct8(d1.data(), sa, coef.data());
      ref.add_idct8(d2.data(), sa, coef.data());
      ASSERT_EQ(d1, d2);
    }
    for (int round = 0; round < 2000; ++round) {
      // Quantisation of 16 or 64 coefficients, with small and extreme values and limits.
      const size_t count = round % 2 ? 64 : 16;
      std::vector<int16_t> coef(count), l1(count), l2(count);
      std::vector<uint16_t> mf(count);
      std::vector<uint32_t> rnd(count);
      for (size_t i = 0; i < count; ++i) {
        const int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 8192 : 64;
        coef[i] = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
        mf[i] = static_cast<uint16_t>(rng() % 20972 + 1);
        rnd[i] = static_cast<uint32_t>(rng() % (1u << 22));
      }
      // Even the largest input fits 32 bits: 32768 * 20972 plus a rounding term below 4194304
      // stays under 2^31. At the smallest shift, 15, the level can reach 20972 + 127 = 21099, so
      // the limit of 2063 can take effect while 32767 cannot.
      const uint32_t shift = 15 + rng() % 10;
      const int32_t limit = round % 4 == 0 ? 2063 : 32767;
      // The returned flag has to agree too, not just the levels.
      const bool a1 = k.quant(coef.data(), mf.data(), rnd.data(), shift, limit, l1.data(), count);
      const bool a2 = ref.quant(coef.data(), mf.data(), rnd.data(), shift, limit, l2.data(), count);
      ASSERT_EQ(a1, a2);
      ASSERT_EQ(l1, l2);
    }
    for (int round = 0; round < 3000; ++round) {
      // One luma deblocking edge, vertical or horizontal, on smooth or rough samples.
      const ptrdiff_t stride = 32;
      Block plane(stride * 24);
      // A small spread around one base gives the gentle steps that deblocking smooths; with wide
      // random samples alone the thresholds would mostly leave the edge as it is.
      const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 40);
      for (uint8_t& x : plane) {
        x = static_cast<uint8_t>(
            std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
      }
      if (round % 4 == 0) {
        for (uint8_t& x : plane) x = static_cast<uint8_t>(rng());
      }
      uint8_t bs[4];
      // Strengths run from 0, which leaves the samples alone, to 4, the strong filter, mixed
      // freely along one edge.
      for (uint8_t& b : bs) b = static_cast<uint8_t>(rng() % 5);
      const int ia = 16 + static_cast<int>(rng() % 36), ib = 16 + static_cast<int>(rng() % 36);
      const bool vertical = round % 2;
      Block d1 = plane, d2 = plane;
      // The edge starts at row 4, column 8, and the four strengths cover 16 samples along it: rows
      // 4 to 19 if vertical, columns 8 to 23 if horizontal. That leaves room on both sides for the
      // samples the filter reads and writes.
      uint8_t* at1 = d1.data() + 4 * stride + 8;
      uint8_t* at2 = d2.data() + 4 * stride + 8;
      // One step across goes over the edge and one step along follows it, so swapping 1 and the
      // stride is all that turns a vertical edge into a horizontal one.
      const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
      k.deblock_luma(at1, across, along, deblock::ALPHA[ia], deblock::BETA[ib], bs, ia);
      ref.deblock_luma(at2, across, along, deblock::ALPHA[ia], deblock::BETA[ib], bs, ia);
      // The whole planes are compared, so a write outside the filtered samples fails as well.
      ASSERT_EQ(d1, d2) << round;
    }
    for (int round = 0; round < 200; ++round) {
      std::array<uint8_t, 80> samples;
      for (uint8_t& x : samples) x = static_cast<uint8_t>(rng());
      for (size_t n : {4u, 8u}) {
        for (int mode = 0; mode < 9; ++mode) {
          const size_t stride = n + rng() % 9;
          Block d1(stride * n), d2(stride * n);
          const uint8_t* tab = intra_gather::tabs(static_cast<int>(n))[mode].data();
          k.gather_pred(samples.data(), tab, d1.data(), n, stride);
          ref.gather_pred(samples.data(), tab, d2.data(), n, stride);
          // The buffers include the padding between rows, so a store wider than n shows up unless
          // the scalar kernel makes it too.
          ASSERT_EQ(d1, d2) << n << " " << mode;
        }
        const uint8_t* tables[9];
        for (int m = 0; m < 9; ++m) tables[m] = intra_gather::tabs(static_cast<int>(n))[m].data();
        const size_t ss = n + rng() % 30;
        Block src(ss * n);
        fill(src, round % 3);
        // Odd rounds ask for all nine modes, even rounds for a random subset that may be empty.
        const uint32_t mask = round % 2 ? 0x1FFu : static_cast<uint32_t>(rng() % 512);
        // Both arrays start at 0, so modes outside the mask compare equal when neither path writes
        // them.
        uint32_t c1[9] = {}, c2[9] = {};
        k.intra_costs(samples.data(), tables, src.data(), ss, n, mask, c1);
        ref.intra_costs(samples.data(), tables, src.data(), ss, n, mask, c2);
        for (int m = 0; m < 9; ++m) ASSERT_EQ(c1[m], c2[m]) << n << " " << m;
      }
    }
    for (int round = 0; round < 2000; ++round) {
      // Block SATDs at every partition size the coder measures, equal to satd4x4 block by block.
      static constexpr size_t kSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                             {8, 4},   {4, 8},  {4, 4},  {12, 20}};
      const size_t w = kSizes[round % 8][0], h = kSizes[round % 8][1];
      const size_t s1 = w + rng() % 40, s2 = w + rng() % 40;
      Block p(s1 * h), q(s2 * h);
      fill(p, round % 3);
      fill(q, (round / 3) % 3);
      uint32_t blocks = 0;
      // The expected value is built from single 4x4 blocks. 12x20, for example, takes 15 of them,
      // and its width is not a power of two.
      for (size_t y = 0; y < h; y += 4) {
        for (size_t x = 0; x < w; x += 4)
          blocks += ref.satd4x4(p.data() + y * s1 + x, s1, q.data() + y * s2 + x, s2);
      }
      ASSERT_EQ(ref.satd(p.data(), s1, q.data(), s2, w, h), blocks);
      ASSERT_EQ(k.satd(p.data(), s1, q.data(), s2, w, h), blocks) << w << "x" << h;
    }
    for (int round = 0; round < 2000; ++round) {
      // Chroma prediction of every partition's width at every eighth-sample fraction; the source
      // has room for the 8-sample reads of the 4-wide blocks.
      static constexpr int kSizes[][2] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {2, 4}, {4, 2}, {2, 2}};
      const int w = kSizes[round % 7][0], h = kSizes[round % 7][1];
      const int fx = static_cast<int>(rng() % 8), fy = static_cast<int>(rng() % 8);
      const size_t stride = 16 + rng() % 20, ds = 8 + rng() % 9;
      // The interpolation needs one row below and one column to the right of the block, hence h +
      // 1 rows.
      Block src(stride * (h + 1) + 16);
      fill(src, round % 3);
      // Filling both targets with 7 gives the samples beside the block a known value, so writing
      // past w is noticed.
      Block d1(ds * h, 7), d2(ds * h, 7);
      k.chroma_pred(src.data(), stride, fx, fy, d1.data(), ds, w, h);
      ref.chroma_pred(src.data(), stride, fx, fy, d2.data(), ds, w, h);
      ASSERT_EQ(d1, d2) << w << "x" << h << " " << fx << "," << fy;
    }
    for (int round = 0; round < 1000; ++round) {
      // The 4x4 SADs of a macroblock and of a chroma block, in raster order.
      const size_t n = round % 2 ? 16 : 8, s1 = n + rng() % 30, s2 = n + rng() % 30;
      Block p(s1 * n), q(s2 * n);
      fill(p, round % 3);
      fill(q, (round / 3) % 3);
      uint32_t o1[16], o2[16];
      k.sad4x4_blocks(p.data(), s1, q.data(), s2, n, o1);
      ref.sad4x4_blocks(p.data(), s1, q.data(), s2, n, o2);
      // A width of 8 fills just the first 4 of the 16 entries; the others have no value and must
      // not be read.
      for (size_t j = 0; j < (n / 4) * (n / 4); ++j) {
        ASSERT_EQ(o1[j], o2[j]) << n << " block " << j;
        // This turns the raster index into a position: with n = 16, block 6 is at x = 4 * (6 % 4)
        // = 8 and y = 4 * (6 / 4) = 4.
        const size_t x = 4 * (j % (n / 4)), y = 4 * (j / (n / 4));
        ASSERT_EQ(o2[j], ref.sad(p.data() + y * s1 + x, s1, q.data() + y * s2 + x, s2, 4, 4));
      }
    }
    for (int round = 0; round < 1000; ++round) {
      // AC energies of luma and chroma blocks, flat, random and extreme.
      const size_t n = round % 2 ? 16 : 8, stride = n + rng() % 30;
      Block b(stride * n);
      fill(b, round % 3);
      if (round % 7 == 0) std::fill(b.begin(), b.end(), static_cast<uint8_t>(round % 5 ? 255 : 0));
      ASSERT_EQ(k.ac_energy(b.data(), stride, n), ref.ac_energy(b.data(), stride, n)) << n;
    }
    for (int round = 0; round < 300; ++round) {
      // Half-resolution rows of any width, the vector steps and the scalar rest.
      const size_t width = 1 + rng() % 200;
      // Two source rows of twice the width feed one output row.
      Block a(2 * width + 1), b(2 * width + 1), d1(width), d2(width);
      fill(a, round % 3);
      fill(b, (round / 3) % 3);
      k.downscale_row(a.data(), b.data(), d1.data(), width);
      ref.downscale_row(a.data(), b.data(), d2.data(), width);
      ASSERT_EQ(d1, d2) << width;
    }
    for (int round = 0; round < 300; ++round) {
      const size_t width = 1 + rng() % 150;
      const ptrdiff_t stride = static_cast<ptrdiff_t>(width + 8 + rng() % 20);
      Block plane(static_cast<size_t>(stride) * 6);
      fill(plane, round % 3);
      // Two rows above and three below make up the six rows of the plane, and column 2 leaves the
      // two samples needed on the left. The stride leaves at least six more on the right, where
      // three are needed.
      const uint8_t* src = plane.data() + 2 * stride + 2;
      // The centre plane filters intermediate sums a second time, which takes five more of them
      // than the width: two before and three after. The two paths get separate scratch buffers,
      // and their contents are not compared.
      std::vector<int32_t> s1(width + 5 + 8), s2(width + 5 + 8);
      Block h1(width), v1(width), c1(width), h2(width), v2(width), c2(width);
      k.hpel_row(src, stride, h1.data(), v1.data(), c1.data(), width, s1.data());
      ref.hpel_row(src, stride, h2.data(), v2.data(), c2.data(), width, s2.data());
      ASSERT_EQ(h1, h2) << width;
      ASSERT_EQ(v1, v2) << width;
      ASSERT_EQ(c1, c2) << width;
    }
  }
}

}  // namespace
}  // namespace video_encoder::dsp
