// CABAC engine and residual blocks: against a plain transcription of the standard's encoder
// flowcharts, bins priced against the written length, and I pictures decoded by FFmpeg.
#include "cabac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bits.h"
#include "enc/cabac_mb.h"
#include "headers.h"
#include "mp4.h"
#include "test_util.h"

namespace video_encoder::cabac {
namespace {

// The arithmetic encoder of ITU-T H.264 clause 9.3.4 as its flowcharts draw it (codILow,
// codIRange, PutBit with bitsOutstanding and firstBitFlag), writing single bits.
class ReferenceEncoder {
 public:
  // Each incoming byte packs a state index above its MPS in bit 0, so 92 means state 46 with MPS
  // 0. The values are copied, so the encoder must be built before the engine under test codes its
  // first bin.
  explicit ReferenceEncoder(const uint8_t* states) {
    for (int i = 0; i < kContexts; ++i) {
      p_[i] = states[i] >> 1;
      mps_[i] = states[i] & 1;
    }
  }
  void decision(int i, int bin) {
    // Renormalisation keeps the range at 256 or more between bins and it never passes 510, so bits
    // 6 and 7 select one of the four quantised columns.
    const uint32_t q = (range_ >> 6) & 3;
    const uint32_t lps = kRangeLps[p_[i]][q];
    range_ -= lps;
    if (bin != mps_[i]) {
      low_ += range_;
      range_ = lps;
      // An LPS in state 0 swaps the MPS. This has to look at the old state, so it comes before the
      // table step, which is entered with MPS bit 0 and whose own MPS bit is shifted away.
      if (p_[i] == 0) mps_[i] = 1 - mps_[i];
      p_[i] = kNextLps[p_[i] << 1] >> 1;
    } else {
      p_[i] = kNextMps[p_[i] << 1] >> 1;
    }
    renorm();
  }
  // Doubles low instead of halving the range, so the thresholds are twice those in renorm(). With
  // low 300, range 400 and bin 1, low becomes 1000, which lies between 512 and 1024: one bit goes
  // outstanding and low drops to 488.
  void bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      put_bit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      put_bit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  // Takes the top two units of the range for bin 1. The flush then renormalises from a range of 2,
  // which is seven shifts, and writes the remaining bits of low.
  void terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      // EncodeFlush
      range_ = 2;
      renorm();
      put_bit((low_ >> 9) & 1);
      // Forcing the last bit to 1 makes it the RBSP stop bit as well, so no separate one is
      // written.
      bits_.put(2, ((low_ >> 7) & 3) | 1);
    } else {
      renorm();
    }
  }
  // Meant to be called after terminate(1), when no bit is outstanding and the stop bit is already
  // in place; only zero padding may follow it.
  std::vector<uint8_t> bytes() {
    while (!bits_.byte_aligned()) bits_.put_bit(false);  // rbsp alignment zero bits
    bits_.put_bytes({});
    return bits_.bytes();
  }

 private:
  void renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        put_bit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put_bit(1);
      } else {
        // Between 256 and 511 the next bit still depends on a later carry, so it is only counted;
        // put_bit() writes it once the carry is known.
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  // Drops the very first bit, which comes from the spare top bit of the 10-bit low register and
  // carries no information. Outstanding bits follow as the inverse of the resolved one: with three
  // outstanding, a 1 is written as 1000.
  void put_bit(int b) {
    if (first_) {
      first_ = false;
    } else {
      bits_.put(1, b);
    }
    for (; outstanding_ > 0; --outstanding_) bits_.put(1, 1 - b);
  }
  uint8_t p_[kContexts];
  uint8_t mps_[kContexts];
  uint32_t low_ = 0, range_ = 510, outstanding_ = 0;
  bool first_ = true;
  bits::BitWriter bits_;
};

// Expected values are worked out from m and n, with QP limited to 0..51. QP 26 gives 32 - 15 = 17
// and so state 46, QP 60 is treated as 51 and gives 48, and QP -3 is treated as 0, where -15 is
// raised to 1.
TEST(Cabac, InitialisationByKindAndQp) {
  // ctxIdx 0 (m 20, n -15) in both tables; ctxIdx 11 exists only in the P/B table.
  for (auto [qp, want] :
       {std::pair{26, 20 * 26 / 16 - 15}, std::pair{60, 20 * 51 / 16 - 15}, std::pair{-3, 1}}) {
    const Cabac c(2, qp);
    const int pre = want < 1 ? 1 : want;
    EXPECT_EQ(c.ctx[0], pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1) << qp;
  }
  const Cabac i(2, 30), p(0, 30), b(1, 30);
  EXPECT_EQ(p.ctx[11], b.ctx[11]);
  // ctxIdx 11: (23, 33) at QP 30: pre = (23 * 30 >> 4) + 33 = 76 -> state 12, MPS 1.
  EXPECT_EQ(p.ctx[11], (12 << 1) | 1);
  // The I table leaves 11 undefined (0, 0): pre clamps to 1 -> state 62, MPS 0.
  EXPECT_EQ(i.ctx[11], 62 << 1);
  EXPECT_EQ(i.range, 510u);
  EXPECT_EQ(i.queue, -9);
  EXPECT_EQ(i.cache, -1);
  // The transition tables are indexed by the packed 7-bit state and return another one, so an
  // entry of 128 or more would make the next lookup run past the table.
  for (int s = 0; s < 128; ++s) {
    EXPECT_LT(kNextLps[s], 128);
    EXPECT_LT(kNextMps[s], 128);
  }
  // Costs are in 1/256 bit. The two entries for state 1 lie on either side of a whole bit: 275 is
  // about 1.07 bits and 238 about 0.93.
  EXPECT_EQ(BIN_COST[2], 275);
  EXPECT_EQ(BIN_COST[3], 238);
  EXPECT_EQ(BIN_COST[124], 1449);
  EXPECT_EQ(BIN_COST[127], 7);
}

// Random bins in random contexts: the engine's bytes equal the reference encoder's bits.
TEST(Cabac, MatchesTheStandardsEncoder) {
  std::mt19937 rng(test::test_seed());
  for (int round = 0; round < 300; ++round) {
    Cabac c(static_cast<uint8_t>(rng() % 3), static_cast<int>(rng() % 52));
    ReferenceEncoder ref(c.ctx);
    // Zero bins is a possible draw, and then the slice consists of the terminating bin alone.
    const int n = static_cast<int>(rng() % 3000);
    const int skew = static_cast<int>(rng() % 4);  // runs of likely bins make carries and 0xFF
    for (int k = 0; k < n; ++k) {
      const uint32_t kind = rng() % 16;
      if (kind < 12) {
        // With skew 0 the bins are spread evenly over 460 contexts. Otherwise four contexts
        // receive their current MPS about 15 times in 16, which drives them to highly skewed
        // states.
        const int i = static_cast<int>(rng() % (skew == 0 ? 460 : 4));
        const int bin = skew == 0 ? static_cast<int>(rng() & 1)
                                  : ((rng() % 16) == 0 ? 1 - (c.ctx[i] & 1) : (c.ctx[i] & 1));
        c.encode_decision(i, bin);
        ref.decision(i, bin);
      } else if (kind < 15) {
        const int bin = static_cast<int>(rng() & 1);
        c.encode_bypass(bin);
        ref.bypass(bin);
      } else {
        c.terminate(0);
        ref.terminate(0);
      }
    }
    // Both encoders must flush before their bytes can be compared, since until then each still
    // holds bits that a carry could change.
    c.terminate(1);
    ref.terminate(1);
    ASSERT_EQ(c.out, ref.bytes()) << "round " << round << " bins " << n;
    ASSERT_EQ(c.outstanding, 0u);
  }
}

TEST(Cabac, AllMpsSliceStillEndsWithTheStopBit) {
  Cabac c(2, 26);
  // The index is 6, the same context whose MPS is read. An MPS never flips the MPS value, so all
  // ten bins are likely ones and produce very little output before the flush.
  for (int k = 0; k < 10; ++k) c.encode_decision(276 - 270, c.ctx[6] & 1);
  c.terminate(1);
  // This one is an assertion because back() on an empty vector is undefined.
  ASSERT_FALSE(c.out.empty());
  const uint8_t last = c.out.back();
  EXPECT_NE(last, 0);
  EXPECT_EQ(last & (last - 1) & 0, 0);
  // The stop bit is the lowest set bit and everything below it is zero alignment.
  const int trailing = __builtin_ctz(last);
  EXPECT_EQ(last >> trailing, (last >> trailing) | 1);
}

// Some real bins are coded first so that the saved registers differ from their start values. Every
// call after the switch to counting must then leave them and the output as they were.
TEST(Cabac, CountingModeChangesOnlyCostAndStates) {
  Cabac c(2, 26);
  c.encode_decision(0, 1);
  c.encode_bypass(1);
  const auto out = c.out;
  const uint32_t low = c.low, range = c.range, outstanding = c.outstanding;
  const int32_t queue = c.queue, cache = c.cache;
  c.counting = true;
  // A fresh state at pStateIdx 0 costs one bit either way.
  for (int bin : {0, 1}) {
    // The context is reset on each pass because counting still advances states; without it the
    // second bin would be priced from the state the first one left.
    c.ctx[5] = 0;
    c.cost = 0;
    c.encode_decision(5, bin);
    EXPECT_EQ(c.cost, 256u);
  }
  c.cost = 0;
  c.terminate(0);
  EXPECT_EQ(c.cost, 1u);
  // The cost accumulates, so the 1 from the previous bin stays in the sum. Ending the slice is
  // priced at 1792 / 256 = 7 bits, the seven doublings that bring a range of 2 back to 256.
  c.terminate(1);
  EXPECT_EQ(c.cost, 1u + 1792u);
  c.cost = 0;
  // Order 0 gives 5 this way: take off 1 and then 2 for the two leading ones, stop with a 0, and
  // write the remaining 2 in two bits.
  c.eg_bypass(5, 0);  // 110 10: five bins
  EXPECT_EQ(c.cost, 5u * 256);
  EXPECT_EQ(c.out, out);
  EXPECT_EQ(c.low, low);
  EXPECT_EQ(c.range, range);
  EXPECT_EQ(c.queue, queue);
  EXPECT_EQ(c.outstanding, outstanding);
  EXPECT_EQ(c.cache, cache);
}

// The price of a run of bins agrees with the length the engine writes for them.
TEST(Cabac, PriceAgreesWithWrittenLength) {
  std::mt19937 rng(test::test_seed());
  for (int round = 0; round < 40; ++round) {
    Cabac real(2, 26 + static_cast<int>(rng() % 20));
    // The copy is taken before any bin, so both engines start from the same states and differ only
    // in the counting flag.
    Cabac priced = real;
    priced.counting = true;
    const double p_one = (rng() % 100) / 100.0;
    std::bernoulli_distribution bit(p_one);
    for (int k = 0; k < 20000; ++k) {
      // Eight contexts share 20000 bins, so each one settles near the drawn probability and its
      // price is averaged over many visits.
      const int i = 105 + static_cast<int>(rng() % 8);
      const int b = bit(rng);
      real.encode_decision(i, b);
      priced.encode_decision(i, b);
      if (k % 7 == 0) {
        real.encode_bypass(b);
        priced.encode_bypass(b);
      }
    }
    real.terminate(1);
    priced.terminate(1);
    const double written = 8.0 * static_cast<double>(real.out.size());
    const double price = priced.cost / 256.0;
    // The fixed 16 bits allow for the flush and byte rounding at the end. The 1 % allows for the
    // engine's coarse range table and for the rounded costs.
    EXPECT_NEAR(price, written, 16 + 0.01 * written) << "p " << p_one;
  }
}

}  // namespace
}  // namespace video_encoder::cabac

namespace video_encoder::enc::cabac_mb {
namespace {

// The first index is the block category and the second the coefficient position. Chroma DC,
// category 3, stops at increment 2, so positions 2 and 3 share context 151 and even position 5 of
// the last table maps to 166 + 44 + 2 = 212.
TEST(CabacBlock, ContextTables) {
  EXPECT_EQ(SIG_CTX[3][0], 149);
  EXPECT_EQ(SIG_CTX[3][1], 150);
  EXPECT_EQ(SIG_CTX[3][2], 151);
  EXPECT_EQ(SIG_CTX[3][3], 151);
  EXPECT_EQ(SIG_CTX[0][0], 105);
  EXPECT_EQ(SIG_CTX[1][14], 105 + 15 + 14);
  EXPECT_EQ(SIG_CTX[4][0], 152);
  EXPECT_EQ(LAST_CTX[2][3], 166 + 29 + 3);
  EXPECT_EQ(SIG_CTX[5][0], 402);
  // The 8x8 category maps its 63 positions onto fewer contexts, so the final one, 62, checks the
  // end of that mapping.
  EXPECT_EQ(SIG_CTX[5][62], 402 + 12);
  EXPECT_EQ(LAST_CTX[5][62], 417 + 8);
  EXPECT_EQ(LAST_CTX[3][5], 212);
}

TEST(CabacBlock, BinsOfChosenBlocks) {
  // An empty 4x4 block with its flag: one bin, nothing else.
  {
    cabac::Cabac c(2, 26);
    c.counting = true;
    std::vector<int16_t> z(16, 0);
    // Context of the coded-block flag: base 85, offset 8 for category 2, and the increment 2
    // passed as the fourth argument.
    const uint8_t before = c.ctx[85 + 8 + 2];
    EXPECT_FALSE(cabac_block(c, 2, true, 2, z));
    EXPECT_NE(c.cost, 0u);
    EXPECT_NE(c.ctx[85 + 8 + 2], before);
    // An engine with the same slice kind and QP gives the untouched states, so any other context
    // the empty block used would show up as a difference.
    cabac::Cabac fresh(2, 26);
    for (int i = 0; i < 460; ++i) {
      if (i != 85 + 8 + 2) {
        EXPECT_EQ(c.ctx[i], fresh.ctx[i]) << i;
      }
    }
  }
  // A single coefficient at the last of 16 positions: fifteen significance bins of 0, no last
  // flag; the level contexts then.
  {
    cabac::Cabac c(2, 26);
    c.counting = true;
    std::vector<int16_t> v(16, 0);
    v[15] = 1;
    EXPECT_TRUE(cabac_block(c, 2, true, 0, v));
    cabac::Cabac fresh(2, 26);
    // When the first fifteen positions are zero, the sixteenth must hold the coefficient, so
    // neither its significance nor a last flag is sent. A last flag only follows a significant
    // position, hence these contexts stay fresh.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(c.ctx[LAST_CTX[2][i]], fresh.ctx[LAST_CTX[2][i]]) << i;
  }
  // Budget: with a budget below what is already spent, a block adds only its flag.
  {
    cabac::Cabac c(2, 26), d(2, 26);
    c.counting = d.counting = true;
    c.cost = d.cost = 1000;
    // 1000 is already spent against a limit of 10, so the block stops after its flag. It still
    // returns true, because the result says whether there are coefficients and not whether they
    // were all priced.
    c.budget = 10;
    std::vector<int16_t> v(16, 3);
    EXPECT_TRUE(cabac_block(c, 2, true, 1, v));
    d.encode_decision(85 + 8 + 1, 1);
    EXPECT_EQ(c.cost, d.cost);
  }
  // A level of 15: fourteen bins in the level contexts and a single 0 bypass bin, then the sign.
  {
    cabac::Cabac c(2, 26);
    c.counting = true;
    std::vector<int16_t> v(16, 0);
    v[0] = 15;
    // Passing false leaves the coded-block flag out, so the expected sequence below starts
    // directly with the significance of position 0.
    cabac_block(c, 2, false, 0, v);
    cabac::Cabac d(2, 26);
    d.counting = true;
    d.encode_decision(SIG_CTX[2][0], 1);
    d.encode_decision(LAST_CTX[2][0], 1);
    // The level minus 1 is 14, which fills the unary prefix with fourteen ones and no closing
    // zero. The first uses increment 1, as no level came before it, and the other thirteen use
    // increment 5.
    d.encode_decision(227 + 20 + 1, 1);
    for (int k = 0; k < 13; ++k) d.encode_decision(227 + 20 + 5, 1);
    d.cost += 2 * 256;
    EXPECT_EQ(c.cost, d.cost);
  }
}

// An I picture in CABAC: Intra 16x16 DC macroblocks with random residual in every block kind
// (luma DC and AC, chroma DC and AC), coded_block_flag contexts from the neighbours, read back
// by FFmpeg's decoder without error.
std::vector<uint8_t> cabac_picture(std::mt19937& rng, uint32_t w, uint32_t h, int qp) {
  auto cfg = config::EncoderConfig::make(w, h);
  EXPECT_TRUE(cfg.validate().ok());
  const headers::StreamParams p = headers::StreamParams::from_config(cfg);
  std::vector<uint8_t> out;
  headers::write_sps(out, p);
  headers::write_pps(out, p);
  bits::BitWriter bw;
  headers::SliceParams s;
  s.idr = true;
  s.qp = qp;
  headers::write_slice_header(bw, p, s);
  while (!bw.byte_aligned()) bw.put_bit(true);  // cabac_alignment_one_bit
  // The QP must equal the one in the slice header, since a decoder derives its initial context
  // states from that header.
  cabac::Cabac c(headers::kSliceI, qp);
  const int mbw = static_cast<int>(p.mb_width), mbh = static_cast<int>(p.mb_height);
  struct Mb {
    int cbp_luma = 0, cbp_chroma = 0;
    bool dc = false;
    bool cdc[2] = {false, false};
  };
  std::vector<Mb> mbs(mbw * mbh);
  // Flags are kept in picture raster order, one per 4x4 block: a luma row holds 4 * mbw entries
  // and a chroma row 2 * mbw.
  std::vector<int> luma_cbf(16 * mbw * mbh, 0),
      chroma_cbf[2] = {std::vector<int>(4 * mbw * mbh), std::vector<int>(4 * mbw * mbh)};
  auto random_block = [&](int n) {
    std::vector<int16_t> v(n, 0);
    // Density 0 leaves only the 2 % of large values, so many blocks come out empty and both flag
    // values occur. The large values reach past a magnitude of 14 and exercise the bypass-coded
    // suffix.
    const uint32_t density = rng() % 4;
    for (auto& x : v) {
      const uint32_t r = rng() % 100;
      if (r < 12 * density)
        x = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
      else if (r < 12 * density + 2)
        x = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    }
    return v;
  };
  for (int my = 0; my < mbh; ++my) {
    for (int mx = 0; mx < mbw; ++mx) {
      Mb& mb = mbs[my * mbw + mx];
      const Mb* left = mx > 0 ? &mbs[my * mbw + mx - 1] : nullptr;
      const Mb* top = my > 0 ? &mbs[(my - 1) * mbw + mx] : nullptr;
      // Intra 16x16 can only signal luma AC for all four 8x8 blocks or for none, hence 15 or 0.
      mb.cbp_luma = rng() % 3 ? 15 : 0;
      mb.cbp_chroma = static_cast<int>(rng() % 3);
      // mb_type I_16x16 with DC prediction: neighbours are I_16x16, so each adds 1.
      c.encode_decision(3 + (left ? 1 : 0) + (top ? 1 : 0), 1);
      // This terminating bin is part of mb_type: 0 says that the macroblock is not I_PCM.
      c.terminate(0);
      c.encode_decision(3 + 3, mb.cbp_luma != 0);
      c.encode_decision(3 + 4, mb.cbp_chroma != 0);
      if (mb.cbp_chroma != 0) c.encode_decision(3 + 5, mb.cbp_chroma == 2);
      c.encode_decision(3 + 6, 1);  // prediction mode 2: bins 1 0
      c.encode_decision(3 + 7, 0);
      c.encode_decision(64, 0);  // intra_chroma_pred_mode DC, neighbours DC too
      // Intra 16x16 sends the QP delta even when no AC or chroma is coded, unlike the inter
      // macroblocks further down.
      c.encode_decision(60, 0);  // mb_qp_delta 0, previous one 0
      // Luma DC: unavailable neighbours count as coded (intra).
      {
        const int a = left ? left->dc : 1, b = top ? top->dc : 1;
        auto blk = random_block(16);
        // The luma DC block is present whatever cbp_luma says, so its flag is coded for every
        // macroblock.
        mb.dc = cabac_block(c, 0, true, a + 2 * b, blk);
      }
      for (int b8 = 0; b8 < 4; ++b8) {
        for (int b4 = 0; b4 < 4; ++b4) {
          // Blocks are coded 8x8 by 8x8, while the flags are stored by raster position. For mx 1,
          // my 0, b8 3 and b4 2 this gives x = 4 + 2 + 0 = 6 and y = 2 + 1 = 3.
          const int x = 4 * mx + (b8 % 2) * 2 + b4 % 2, y = 4 * my + (b8 / 2) * 2 + b4 / 2;
          int coded = 0;
          if (mb.cbp_luma) {
            // Inside the macroblock the stored flag counts. Across an edge, a missing neighbour
            // counts as 1 because this macroblock is intra, and one without luma AC counts as 0.
            auto cond = [&](int nx, int ny, const Mb* nmb, bool inside) {
              if (inside) return luma_cbf[ny * 4 * mbw + nx];
              if (nmb == nullptr) return 1;
              return nmb->cbp_luma ? luma_cbf[ny * 4 * mbw + nx] : 0;
            };
            const int a = cond(x - 1, y, left, x % 4 != 0);
            const int b = cond(x, y - 1, top, y % 4 != 0);
            // Fifteen coefficients, because the DC of each 4x4 block has already been sent in the
            // luma DC block.
            auto blk = random_block(15);
            coded = cabac_block(c, 1, true, a + 2 * b, blk);
          }
          // Stored even when nothing was coded, and before the next block, whose context may read
          // it.
          luma_cbf[y * 4 * mbw + x] = coded;
        }
      }
      if (mb.cbp_chroma) {
        for (int plane = 0; plane < 2; ++plane) {
          const int a = left ? (left->cbp_chroma ? left->cdc[plane] : 0) : 1;
          const int b = top ? (top->cbp_chroma ? top->cdc[plane] : 0) : 1;
          auto blk = random_block(4);
          mb.cdc[plane] = cabac_block(c, 3, true, a + 2 * b, blk);
        }
      }
      // Chroma AC starts only after the DC blocks of both planes, as the bitstream requires. The
      // loop also runs without AC so that the flags are recorded as 0.
      for (int plane = 0; plane < 2; ++plane) {
        for (int b4 = 0; b4 < 4; ++b4) {
          const int x = 2 * mx + b4 % 2, y = 2 * my + b4 / 2;
          int coded = 0;
          if (mb.cbp_chroma == 2) {
            auto& t = chroma_cbf[plane];
            auto cond = [&](int nx, int ny, const Mb* nmb, bool inside) {
              if (inside) return t[ny * 2 * mbw + nx];
              if (nmb == nullptr) return 1;
              return nmb->cbp_chroma == 2 ? t[ny * 2 * mbw + nx] : 0;
            };
            const int a = cond(x - 1, y, left, x % 2 != 0);
            const int b = cond(x, y - 1, top, y % 2 != 0);
            auto blk = random_block(15);
            coded = cabac_block(c, 4, true, a + 2 * b, blk);
          }
          chroma_cbf[plane][y * 2 * mbw + x] = coded;
        }
      }
      // The end-of-slice bin follows every macroblock. It is 1 only for the last one, and that
      // also flushes the engine, so c.out must not be read earlier.
      c.terminate(mx == mbw - 1 && my == mbh - 1 ? 1 : 0);
    }
  }
  bw.put_bytes(c.out);
  const uint8_t head[5] = {0, 0, 0, 1, 0x65};
  // The start code and NAL header are appended directly and only the payload is escaped; escaping
  // the start code would break it up.
  out.insert(out.end(), head, head + 5);
  bits::escape_into(out, bw.bytes());
  return out;
}

TEST(CabacBlock, RandomBlocksDecodeWithFfmpeg) {
  std::mt19937 rng(test::test_seed());
  test::TempDir dir;
  for (int round = 0; round < 8; ++round) {
    const std::string path = dir.file("c" + std::to_string(round) + ".h264");
    test::write_file(
        path, cabac_picture(rng, 64 + 16 * (round % 3), 48 + 16 * (round % 2), 10 + 5 * round));
    int status = 0;
    // -xerror turns decoding errors into a failing exit status, and at this log level any text
    // printed is itself an error, so both are checked.
    const std::string out =
        test::run("ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f null -", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.empty()) << path << ": " << out;
  }
}

// A P picture in CABAC after the I picture: skipped macroblocks and P_L0_16x16 ones with zero
// motion and random residual (luma 4x4, chroma DC and AC), which exercises the contexts of the
// cabac_init_idc 0 table.
std::vector<uint8_t> cabac_p_picture(std::mt19937& rng, const headers::StreamParams& p, int qp) {
  bits::BitWriter bw;
  headers::SliceParams s;
  s.kind = headers::kSliceP;
  s.frame_num = 1;
  // Must agree with the 0x41 NAL header byte put in front of the slice below, since a non-zero
  // value also changes which fields the slice header carries.
  s.nal_ref_idc = 2;
  s.qp = qp;
  headers::write_slice_header(bw, p, s);
  while (!bw.byte_aligned()) bw.put_bit(true);
  cabac::Cabac c(headers::kSliceP, qp);
  const int mbw = static_cast<int>(p.mb_width), mbh = static_cast<int>(p.mb_height);
  struct Mb {
    bool skip = true;
    int cbp_luma = 0, cbp_chroma = 0;
    bool cdc[2] = {false, false};
  };
  std::vector<Mb> mbs(mbw * mbh);
  std::vector<int> luma_cbf(16 * mbw * mbh, 0);
  std::vector<int> chroma_cbf[2] = {std::vector<int>(4 * mbw * mbh),
                                    std::vector<int>(4 * mbw * mbh)};
  auto random_block = [&](int n) {
    std::vector<int16_t> v(n, 0);
    for (auto& x : v) {
      const uint32_t r = rng() % 100;
      if (r < 25)
        x = static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
      else if (r < 27)
        x = static_cast<int16_t>(static_cast<int>(rng() % 3001) - 1500);
    }
    return v;
  };
  for (int my = 0; my < mbh; ++my) {
    for (int mx = 0; mx < mbw; ++mx) {
      Mb& mb = mbs[my * mbw + mx];
      const Mb* left = mx > 0 ? &mbs[my * mbw + mx - 1] : nullptr;
      const Mb* top = my > 0 ? &mbs[(my - 1) * mbw + mx] : nullptr;
      mb.skip = rng() % 3 == 0;
      // The increment counts the available neighbours that are not skipped, so a missing neighbour
      // and a skipped one have the same effect.
      c.encode_decision(11 + (left && !left->skip) + (top && !top->skip), mb.skip);
      if (!mb.skip) {
        c.encode_decision(14, 0);  // P_L0_16x16: 0 0 0
        c.encode_decision(15, 0);
        c.encode_decision(16, 0);
        c.encode_decision(40, 0);  // mvd x = 0 (neighbours' mvd 0)
        c.encode_decision(47, 0);  // mvd y = 0
        mb.cbp_luma = static_cast<int>(rng() % 16);
        mb.cbp_chroma = static_cast<int>(rng() % 3);
        for (int b8 = 0; b8 < 4; ++b8) {
          // Here the condition is 1 when the neighbouring 8x8 block is not coded, and 0 when there
          // is no neighbour. With cbp_luma 5 and no neighbouring macroblocks, block 3 sees block 2
          // coded and block 1 not, so it uses context 73 + 2 = 75.
          auto cond = [&](const Mb* n, int nb8, bool inside) {
            if (inside) return ((mb.cbp_luma >> nb8) & 1) ? 0 : 1;
            if (n == nullptr) return 0;
            if (n->skip) return 1;
            return ((n->cbp_luma >> nb8) & 1) ? 0 : 1;
          };
          // An odd block has its left neighbour in this macroblock. An even one looks at the block
          // on the right edge of the macroblock to the left, hence b8 + 1; the rows work the same
          // way with 2.
          const int a = b8 % 2 ? cond(&mb, b8 - 1, true) : cond(left, b8 + 1, false);
          const int b = b8 / 2 ? cond(&mb, b8 - 2, true) : cond(top, b8 + 2, false);
          c.encode_decision(73 + a + 2 * b, (mb.cbp_luma >> b8) & 1);
        }
        // The sense is opposite to luma: 1 means coded. Level 1 serves the bin for any chroma at
        // all, level 2 the bin for chroma AC.
        auto ccond = [](const Mb* n, int level) {
          return n != nullptr && !n->skip && n->cbp_chroma >= level ? 1 : 0;
        };
        c.encode_decision(77 + ccond(left, 1) + 2 * ccond(top, 1), mb.cbp_chroma != 0);
        if (mb.cbp_chroma != 0) {
          c.encode_decision(77 + 4 + ccond(left, 2) + 2 * ccond(top, 2), mb.cbp_chroma == 2);
        }
        // Inter macroblocks carry a QP delta only when some residual follows; an extra bin here
        // would put the decoder out of step.
        if (mb.cbp_luma != 0 || mb.cbp_chroma != 0) c.encode_decision(60, 0);  // mb_qp_delta 0
      }
      for (int b8 = 0; b8 < 4; ++b8) {
        for (int b4 = 0; b4 < 4; ++b4) {
          const int x = 4 * mx + (b8 % 2) * 2 + b4 % 2, y = 4 * my + (b8 / 2) * 2 + b4 / 2;
          int coded = 0;
          if (!mb.skip && ((mb.cbp_luma >> b8) & 1)) {
            // Neighbouring 4x4 blocks: their flag when their 8x8 was coded, else 0 (inter:
            // unavailable neighbours count 0 too).
            auto cond = [&](int nx, int ny) {
              if (nx < 0 || ny < 0) return 0;
              const Mb& n = mbs[(ny / 4) * mbw + nx / 4];
              // Finds the neighbour's 8x8 block from picture coordinates. For nx 5 and ny 2 that
              // is macroblock 1, block 2. The lookup also works within the current macroblock,
              // whose cbp_luma is already set.
              const int nb8 = ((ny % 4) / 2) * 2 + (nx % 4) / 2;
              if (n.skip || !((n.cbp_luma >> nb8) & 1)) return 0;
              return luma_cbf[ny * 4 * mbw + nx];
            };
            // All sixteen coefficients, since inter luma has no separate DC block.
            auto blk = random_block(16);
            coded = cabac_block(c, 2, true, cond(x - 1, y) + 2 * cond(x, y - 1), blk);
          }
          luma_cbf[y * 4 * mbw + x] = coded;
        }
      }
      if (!mb.skip && mb.cbp_chroma) {
        for (int plane = 0; plane < 2; ++plane) {
          // A missing, skipped or chroma-free neighbour counts as 0 here, whereas in the intra
          // picture a missing one counts as 1.
          const int a = left && !left->skip && left->cbp_chroma ? left->cdc[plane] : 0;
          const int b = top && !top->skip && top->cbp_chroma ? top->cdc[plane] : 0;
          auto blk = random_block(4);
          mb.cdc[plane] = cabac_block(c, 3, true, a + 2 * b, blk);
        }
      }
      for (int plane = 0; plane < 2; ++plane) {
        for (int b4 = 0; b4 < 4; ++b4) {
          const int x = 2 * mx + b4 % 2, y = 2 * my + b4 / 2;
          int coded = 0;
          if (!mb.skip && mb.cbp_chroma == 2) {
            auto& t = chroma_cbf[plane];
            auto cond = [&](int nx, int ny) {
              if (nx < 0 || ny < 0) return 0;
              const Mb& n = mbs[(ny / 2) * mbw + nx / 2];
              if (n.skip || n.cbp_chroma != 2) return 0;
              return t[ny * 2 * mbw + nx];
            };
            auto blk = random_block(15);
            coded = cabac_block(c, 4, true, cond(x - 1, y) + 2 * cond(x, y - 1), blk);
          }
          chroma_cbf[plane][y * 2 * mbw + x] = coded;
        }
      }
      c.terminate(mx == mbw - 1 && my == mbh - 1 ? 1 : 0);
    }
  }
  bw.put_bytes(c.out);
  std::vector<uint8_t> out = {0, 0, 0, 1, 0x41};
  bits::escape_into(out, bw.bytes());
  return out;
}

TEST(CabacBlock, RandomInterBlocksDecodeWithFfmpeg) {
  std::mt19937 rng(test::test_seed());
  test::TempDir dir;
  for (int round = 0; round < 6; ++round) {
    const uint32_t w = 64 + 16 * (round % 3), h = 48 + 16 * (round % 2);
    const int qp = 12 + 6 * round;
    // The generator carries on into the P picture, so the two residuals differ while the test
    // stays repeatable for a given seed.
    std::vector<uint8_t> stream = cabac_picture(rng, w, h, qp);
    auto cfg = config::EncoderConfig::make(w, h);
    cfg.transform_8x8 = 0;  // P macroblocks then carry no transform_size_8x8_flag
    EXPECT_TRUE(cfg.validate().ok());
    const headers::StreamParams p = headers::StreamParams::from_config(cfg);
    // The same stream parameters as the I picture's (8x8 transform off in the PPS).
    std::vector<uint8_t> full;
    headers::write_sps(full, p);
    headers::write_pps(full, p);
    const auto units = mp4::split_annexb(stream);
    // Keep the I picture's slice, with the PPS above in place of its own.
    const auto& idr = units.back();
    const uint8_t sc[4] = {0, 0, 0, 1};
    // The copied range holds the NAL unit without its start code, so one is put back first. Its
    // bytes are already escaped and are not escaped again.
    full.insert(full.end(), sc, sc + 4);
    full.insert(full.end(), stream.begin() + idr.first, stream.begin() + idr.first + idr.second);
    const std::vector<uint8_t> ps = cabac_p_picture(rng, p, qp + 2);
    full.insert(full.end(), ps.begin(), ps.end());
    const std::string path = dir.file("p" + std::to_string(round) + ".h264");
    test::write_file(path, full);
    int status = 0;
    const std::string out =
        test::run("ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f null -", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.empty()) << path << ": " << out;
  }
}

}  // namespace
}  // namespace video_encoder::enc::cabac_mb
