// CAVLC residual coding: the standard's codes for chosen blocks, and whole pictures of random
// residual blocks that FFmpeg's decoder reads back without error.
#include "cavlc.h"

#include <gtest/gtest.h>

#include <random>

#include "bits.h"
#include "headers.h"
#include "test_util.h"

namespace video_encoder::cavlc {
namespace {

using test::bits_of;

std::string block_bits(std::vector<int16_t> c, int nC, Escapes e = Escapes::kLong,
                       uint8_t* total = nullptr) {
  bits::BitWriter w;
  const uint8_t t = write_residual_block(w, c, nC, e);
  if (total != nullptr) *total = t;
  return bits_of(w);
}

TEST(Cavlc, TableOfBlocks) {
  struct Case {
    std::vector<int16_t> coefs;
    int nC;
    std::string bits;
    uint8_t total;
  };
  const std::vector<int16_t> z16(16, 0);
  const Case cases[] = {
      {z16, 0, "1", 0},
      {z16, 3, "11", 0},
      {z16, 5, "1111", 0},
      {z16, 9, "000011", 0},
      {{0, 0, 0, 0}, -1, "01", 0},
      // 0 3 -1 0 0 -1 1 0 1: token (5, 3), signs + + -, levels -1 (prefix 1) and 3 (prefix 2,
      // suffix 0), total_zeros 4, runs 1, 0, 2, 0.
      {{0, 3, -1, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       0,
       "0000100"
       "001"
       "01"
       "0010"
       "110"
       "10"
       "11"
       "01"
       "1",
       5},
      // A single 1 at the end: token (1, 1), its sign, total_zeros 15.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       0,
       "01"
       "0"
       "000000001",
       1},
      // Chroma DC: one -2 at position 1: token(1,0)=000111, level code 1 (0 prefix), tz 1 = 01.
      {{0, -2, 0, 0},
       -1,
       "000111"
       "01"
       "01",
       1},
  };
  for (const Case& c : cases) {
    uint8_t total = 0;
    EXPECT_EQ(block_bits(c.coefs, c.nC, Escapes::kLong, &total), c.bits);
    EXPECT_EQ(total, c.total);
  }
  // Sixteen non-zero coefficients: no total_zeros and no run_before.
  std::vector<int16_t> full(16, 5);
  bits::BitWriter w;
  EXPECT_EQ(write_residual_block(w, full, 0), 16);
  bits::BitWriter tok;
  write_coeff_token(tok, 0, 16, 0);
  const std::string tok_bits = bits_of(tok);
  const std::string all = bits_of(w);
  EXPECT_EQ(all.substr(0, tok_bits.size()), tok_bits);
  // Impossible pair: nothing.
  bits::BitWriter none;
  write_coeff_token(none, 0, 1, 2);
  EXPECT_EQ(none.bit_count(), 0u);
}

TEST(Cavlc, LevelCodes) {
  // Trailing values -1 +1 +1 -1 at the high end: three trailing ones, the fourth a level of
  // levelCode 1 (no reduction by 2): prefix "01".
  {
    std::vector<int16_t> c(16, 0);
    c[12] = -1;
    c[13] = 1;
    c[14] = 1;
    c[15] = -1;
    const std::string b = block_bits(c, 0);
    bits::BitWriter t;
    write_coeff_token(t, 0, 4, 3);
    const std::string tok = bits_of(t);
    EXPECT_EQ(b.substr(0, tok.size() + 3 + 2), tok + "100" + "01");
  }
  // First level of magnitude 2 after fewer than three trailing ones: levelCode 0 (2) or 1 (-2).
  for (auto [v, code] : {std::pair{2, "1"}, std::pair{-2, "01"}}) {
    std::vector<int16_t> c(16, 0);
    c[0] = static_cast<int16_t>(v);
    const std::string b = block_bits(c, 0);
    EXPECT_EQ(b.substr(6, std::string(code).size()), code) << v;  // after token(1,0) = 000101
  }
  // levelCode 14 with suffixLength 0: prefix 14 and suffix 0000; levelCode 30 goes to the escape.
  {
    std::vector<int16_t> c(16, 0);
    c[0] = 9;  // levelCode 2 * 9 - 2 - 2 = 14
    EXPECT_EQ(block_bits(c, 0).substr(6, 19), std::string(14, '0') + "1" + "0000");
    c[0] = 17;  // levelCode 30
    EXPECT_EQ(block_bits(c, 0).substr(6, 28), std::string(15, '0') + "1" + std::string(12, '0'));
  }
  // A level of 3000 with suffixLength 0 (levelCode 5998 after the reduction): level_prefix 16
  // with the 13-bit suffix 1872.
  {
    std::vector<int16_t> c(16, 0);
    c[0] = 3001;  // 2 * 3001 - 2 - 2 = 5998
    bits::BitWriter e;
    write_escape(e, 5968);
    EXPECT_EQ(bits_of(e), std::string(16, '0') + "1" + "0011101010000");
    EXPECT_EQ(block_bits(c, 0).substr(6, 30), std::string(16, '0') + "1" + "0011101010000");
  }
}

// Without long escapes a level is clamped to the largest magnitude that level_prefix 15 can
// carry, written back for the caller's reconstruction, and coded exactly as that value.
TEST(Cavlc, ClampsLevelsInBaselineAndMain) {
  struct Case {
    int16_t v;
    int16_t want;
  };
  for (const Case c : {Case{3001, 2064}, Case{-3001, -2064}, Case{2064, 2064}, Case{-2064, -2064},
                       Case{32767, 2064}, Case{-32768, -2064}, Case{5, 5}}) {
    std::vector<int16_t> coefs(16, 0);
    coefs[0] = c.v;
    bits::BitWriter w;
    write_residual_block(w, coefs, 0, Escapes::kPrefix15);
    EXPECT_EQ(coefs[0], c.want) << c.v;
    std::vector<int16_t> again(16, 0);
    again[0] = c.want;
    EXPECT_EQ(bits_of(w), block_bits(again, 0, Escapes::kLong)) << c.v;
    EXPECT_LE(bits_of(w).find('1'), 6u + 15u);  // level_prefix at most 15
  }
  // Random blocks: the clamp never goes below the portable bound, and every written level fits.
  std::mt19937 rng(test::test_seed());
  for (int round = 0; round < 3000; ++round) {
    std::vector<int16_t> coefs(16, 0);
    for (auto& x : coefs) {
      if (rng() % 3 == 0)
        x = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
      else if (rng() % 2 == 0)
        x = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
    }
    const auto before = coefs;
    bits::BitWriter w;
    write_residual_block(w, coefs, static_cast<int>(rng() % 10), Escapes::kPrefix15);
    for (int i = 0; i < 16; ++i) {
      if (std::abs(before[i]) <= kMaxPrefix15Level) {
        ASSERT_EQ(coefs[i], before[i]);
      } else {
        ASSERT_GE(std::abs(coefs[i]), kMaxPrefix15Level);
        ASSERT_EQ(coefs[i] > 0, before[i] > 0);
      }
    }
  }
}

// A picture of Intra 16x16 DC macroblocks with every residual block coded (luma DC and AC, chroma
// DC and AC) from random levels, small and large, with nC from the neighbours.
std::vector<uint8_t> random_residual_picture(std::mt19937& rng, config::Profile profile, uint32_t w,
                                             uint32_t h) {
  auto cfg = config::EncoderConfig::make(w, h);
  cfg.profile = profile;
  cfg.cabac = 0;
  cfg.bframes = 0;
  EXPECT_TRUE(cfg.validate().ok());
  const headers::StreamParams p = headers::StreamParams::from_config(cfg);
  const Escapes esc = profile == config::Profile::kHigh ? Escapes::kLong : Escapes::kPrefix15;
  std::vector<uint8_t> out;
  headers::write_sps(out, p);
  headers::write_pps(out, p);
  bits::BitWriter bw;
  headers::SliceParams s;
  s.idr = true;
  s.qp = 30;
  headers::write_slice_header(bw, p, s);
  const int mbw = static_cast<int>(p.mb_width), mbh = static_cast<int>(p.mb_height);
  // Totals per 4x4 block: luma (4 mbw x 4 mbh) and each chroma plane (2 mbw x 2 mbh).
  std::vector<int> luma(16 * mbw * mbh, 0), cb(4 * mbw * mbh, 0), cr(4 * mbw * mbh, 0);
  auto nc_at = [](const std::vector<int>& t, int stride, int x, int y) {
    const bool a = x > 0, b = y > 0;
    const int na = a ? t[y * stride + x - 1] : 0, nb = b ? t[(y - 1) * stride + x] : 0;
    return a && b ? (na + nb + 1) >> 1 : a ? na : b ? nb : 0;
  };
  auto random_block = [&](int n) {
    std::vector<int16_t> c(n, 0);
    const uint32_t density = rng() % 4;
    for (auto& x : c) {
      const uint32_t r = rng() % 100;
      if (r < 10 * density)
        x = static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
      else if (r < 10 * density + 3)
        x = static_cast<int16_t>(static_cast<int>(rng() % 6001) - 3000);
    }
    return c;
  };
  for (int my = 0; my < mbh; ++my) {
    for (int mx = 0; mx < mbw; ++mx) {
      const bool ac = rng() % 4 != 0;
      const int chroma = static_cast<int>(rng() % 3);
      bw.ue(1 + 2 + 4 * chroma + (ac ? 12 : 0));  // I_16x16, DC prediction
      bw.ue(0);                                   // intra_chroma_pred_mode DC
      bw.se(0);                                   // mb_qp_delta
      auto dc = random_block(16);
      write_residual_block(bw, dc, nc_at(luma, 4 * mbw, 4 * mx, 4 * my), esc);
      for (int b8 = 0; b8 < 4; ++b8) {
        for (int b4 = 0; b4 < 4; ++b4) {
          const int x = 4 * mx + (b8 % 2) * 2 + b4 % 2, y = 4 * my + (b8 / 2) * 2 + b4 / 2;
          int total = 0;
          if (ac) {
            auto blk = random_block(15);
            total = write_residual_block(bw, blk, nc_at(luma, 4 * mbw, x, y), esc);
          }
          luma[y * 4 * mbw + x] = total;
        }
      }
      if (chroma > 0) {
        for (int plane = 0; plane < 2; ++plane) {
          auto blk = random_block(4);
          write_residual_block(bw, blk, -1, esc);
        }
      }
      for (std::vector<int>* t : {&cb, &cr}) {
        for (int b4 = 0; b4 < 4; ++b4) {
          const int x = 2 * mx + b4 % 2, y = 2 * my + b4 / 2;
          int total = 0;
          if (chroma == 2) {
            auto blk = random_block(15);
            total = write_residual_block(bw, blk, nc_at(*t, 2 * mbw, x, y), esc);
          }
          (*t)[y * 2 * mbw + x] = total;
        }
      }
    }
  }
  bits::write_nal(out, 0x65, bw);
  return out;
}

TEST(Cavlc, RandomBlocksDecodeWithFfmpeg) {
  std::mt19937 rng(test::test_seed());
  test::TempDir dir;
  int index = 0;
  for (auto profile :
       {config::Profile::kHigh, config::Profile::kMain, config::Profile::kBaseline}) {
    for (int round = 0; round < 3; ++round) {
      const std::string path = dir.file("r" + std::to_string(index++) + ".h264");
      test::write_file(path, random_residual_picture(rng, profile, 96 + 16 * round, 64));
      int status = 0;
      const std::string out = test::run(
          "ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f null -", &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_TRUE(out.empty()) << path << ": " << out;
    }
  }
}

}  // namespace
}  // namespace video_encoder::cavlc
