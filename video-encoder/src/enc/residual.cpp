// Residual coding of macroblock parts: forward transform, dead-zone quantisation, early zero
// tests, decimation, and the decoder's dequantisation and inverse transforms into rec.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/kernels.h"
#include "dsp/transform.h"
#include "enc/picture_coder.h"

namespace video_encoder::enc {
namespace {

// Weight of a level of 1 or -1, indexed by the zeros just before it in scan order. Levels in a
// dense start of the block weigh 3 or 2, while one that follows six or more zeros weighs 0, since
// it costs many bits for little picture change.
constexpr uint8_t kDecimate4[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

uint32_t sad(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, int w, int h) {
  uint32_t s = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += static_cast<uint32_t>(std::abs(a[y * sa + x] - b[y * sb + x]));
  }
  return s;
}

// Takes levels in scan order and sums the table weights of the nonzero ones. A magnitude above 1
// returns 9 at once, which is over every limit the callers test (3, 5 and 6), so such a block is
// kept. Two zeros, 1, six zeros, -1 scores 2 + 0 = 2; trailing zeros add nothing.
int decimate_score(const int16_t* levels, int count, const uint8_t* table) {
  int score = 0, run = 0;
  for (int i = 0; i < count; ++i) {
    if (levels[i] == 0) {
      ++run;
      continue;
    }
    if (levels[i] > 1 || levels[i] < -1) return 9;
    score += table[run];
    run = 0;
  }
  return score;
}

// The 8x8 counterpart of kDecimate4, with longer run bands because a block has 64 positions: runs
// 0-3 weigh 3, 4-9 weigh 2, 10-23 weigh 1.
uint8_t decimate8(int run) { return run < 4 ? 3 : run < 10 ? 2 : run < 24 ? 1 : 0; }

}  // namespace

// Quantises the magnitude and puts the sign back afterwards, so c and -c give mirrored levels. The
// magnitude must fit 16 bits because of the cast. With c = -100, mf = 13107, round = 10922 and
// shift = 15, (1310700 + 10922) >> 15 is 40 and the result is -40, unless level_limit is lower.
inline int32_t FrameEnc::quant_level(int32_t c, uint32_t mf, uint32_t round, int shift) const {
  const uint32_t a = static_cast<uint16_t>(c < 0 ? -c : c);
  int32_t l = static_cast<int32_t>((a * mf + round) >> shift);
  l = std::min(l, level_limit);
  return c < 0 ? -l : l;
}

// Expects the prediction of raster block b to be in rec already and adds the decoded residual on
// top of it. On a false return rec still holds the bare prediction and the stored levels are zero.
bool FrameEnc::encode_i4_block(int b, int qp) {
  const int bx = b % 4, by = b / 4;
  const uint8_t* s = src->y.at(16 * mb_x + 4 * bx, 16 * mb_y + 4 * by);
  const size_t ss = src->y.stride;
  uint8_t* p = &rec[rec_luma(4 * bx, 4 * by)];
  int16_t* out = coefs.luma4[b];
  const bool trellis = trellis_all && sp->cabac;
  // A prediction this close to the source is taken as a zero block without a transform. Trellis
  // mode skips the shortcut because its own search weighs the all-zero choice.
  if (!trellis && sad(s, ss, p, kRecLumaStride, 4, 4) <= quant->zero4_intra[qp]) {
    std::memset(out, 0, 32);
    return false;
  }
  alignas(16) int16_t dct[16];
  alignas(16) int16_t lv[16];
  const dsp::Kernels& k = dsp::kernels();
  k.sub_dct4(s, ss, p, kRecLumaStride, dct);
  bool any;
  if (trellis) {
    // trellis4 works in place, reading coefficients and leaving levels in the same array, both in
    // position order.
    std::memcpy(lv, dct, sizeof lv);
    any = trellis4(lv, qp, 2);
  } else {
    any = k.quant(dct, quant->mf4[qp].data(), quant->round4_intra[qp].data(), 15 + qp / 6,
                  level_limit, lv, 16);
  }
  if (!any) {
    std::memset(out, 0, 32);
    return false;
  }
  // Levels are stored in scan order for the entropy coder, while lv stays in position order, so
  // the dequantisation below needs no scan table.
  for (int i = 0; i < 16; ++i) out[i] = lv[ZIGZAG4[i]];
  for (int pos = 0; pos < 16; ++pos)
    dct[pos] = static_cast<int16_t>(lv[pos] * quant->dequant4[qp][pos]);
  dsp::kernels().add_idct4(p, kRecLumaStride, dct);
  return true;
}

// Same contract as encode_i4_block, for 8x8 block k in raster order. The intra flag picks the
// rounding offsets and also turns decimation off.
bool FrameEnc::encode_8x8_block(int k, int qp, bool intra) {
  const int bx = k % 2, by = k / 2;
  const uint8_t* s = src->y.at(16 * mb_x + 8 * bx, 16 * mb_y + 8 * by);
  const size_t ss = src->y.stride;
  uint8_t* p = &rec[rec_luma(8 * bx, 8 * by)];
  int16_t* out = coefs.luma8[k];
  alignas(16) int16_t dct[64];
  alignas(16) int16_t lv[64];
  const dsp::Kernels& kern = dsp::kernels();
  kern.sub_dct8(s, ss, p, kRecLumaStride, dct);
  const auto& rnd = intra ? quant->round8_intra[qp] : quant->round8_inter[qp];
  // The 8x8 rounding offsets are non-negative.
  bool any;
  if (trellis_all && sp->cabac) {
    std::memcpy(lv, dct, sizeof lv);
    any = trellis8(lv, qp);
  } else {
    any = kern.quant(dct, quant->mf8[qp].data(), reinterpret_cast<const uint32_t*>(rnd.data()),
                     static_cast<uint32_t>(16 + qp / 6), level_limit, lv, 64);
  }
  for (int i = 0; i < 64; ++i) out[i] = lv[ZIGZAG8[i]];
  // An inter block whose levels are all 0, 1 or -1 is dropped if its score is at most 3. A single
  // 1 at the start scores 3 and goes; two adjacent ones score 6 and stay. The loop stops at the
  // first larger level, and small then keeps the block.
  if (any && !intra && an.dct_decimate == 1) {
    int score = 0, run = 0;
    bool small = true;
    for (int i = 0; i < 64 && small; ++i) {
      if (out[i] == 0) {
        ++run;
      } else if (out[i] > 1 || out[i] < -1) {
        small = false;
      } else {
        score += decimate8(run);
        run = 0;
      }
    }
    if (small && score <= 3) any = false;
  }
  if (!any) {
    // Needed after decimation too, when out still holds the small levels that were just rejected.
    std::memset(out, 0, 128);
    return false;
  }
  const int q6 = qp / 6;
  for (int i = 0; i < 64; ++i) {
    const int pos = ZIGZAG8[i];
    const int32_t v = out[i] * quant->dequant8[qp][pos];
    // Below QP 36 the product is scaled down with rounding, from there on it is shifted up. At QP
    // 28 q6 is 4, so v = 100 becomes (100 + 2) >> 2 = 25; at QP 36 v passes unchanged.
    dct[pos] = static_cast<int16_t>(q6 < 6 ? (v + (1 << (5 - q6))) >> (6 - q6) : v << (q6 - 6));
  }
  dsp::kernels().add_idct8(p, kRecLumaStride, dct);
  return true;
}

// Works in three passes over the 16 blocks: quantise and score, decimate by group, then
// reconstruct. Reconstruction has to wait because dropping a block depends on the scores of its
// neighbours, and a dropped block must keep its untouched prediction in rec. The result has one
// mask bit per raster 4x4 block and one cbp bit per 8x8 quadrant.
FrameEnc::InterLuma FrameEnc::encode_inter_luma4(int qp) {
  InterLuma res;
  const bool trellis = trellis_all && sp->cabac;
  const size_t ss = src->y.stride;
  const int shift = 15 + qp / 6;
  int scores[16] = {};
  bool coded[16] = {};
  alignas(16) int16_t dct[16][16];
  uint32_t sads[16];
  // With a zero threshold the batch SAD is not worth taking; sads then stays unset and is not
  // read, since the test below checks zero_test first.
  const bool zero_test = !trellis && quant->zero4_inter[qp] != 0;
  if (zero_test) {
    dsp::kernels().sad4x4_blocks(src->y.at(16 * mb_x, 16 * mb_y), ss, &rec[rec_luma(0, 0)],
                                 kRecLumaStride, 16, sads);
  }
  for (int b = 0; b < 16; ++b) {
    const int bx = b % 4, by = b / 4;
    const uint8_t* s = src->y.at(16 * mb_x + 4 * bx, 16 * mb_y + 4 * by);
    uint8_t* p = &rec[rec_luma(4 * bx, 4 * by)];
    int16_t* out = coefs.luma4[b];
    std::memset(out, 0, 32);
    // The levels were cleared just above and coded[b] is still false, so leaving here gives a
    // complete zero block.
    if (zero_test && sads[b] <= quant->zero4_inter[qp]) continue;
    dsp::kernels().sub_dct4(s, ss, p, kRecLumaStride, dct[b]);
    alignas(16) int16_t lv[16];
    if (trellis) {
      std::memcpy(lv, dct[b], sizeof lv);
      coded[b] = trellis4(lv, qp, 2);
    } else {
      coded[b] = dsp::kernels().quant(dct[b], quant->mf4[qp].data(), quant->round4_inter[qp].data(),
                                      static_cast<uint32_t>(shift), level_limit, lv, 16);
    }
    for (int i = 0; i < 16; ++i) out[i] = lv[ZIGZAG4[i]];
    if (coded[b]) scores[b] = decimate_score(out, 16, kDecimate4);
  }
  if (an.dct_decimate == 1) {
    int quad[4] = {};
    for (int b = 0; b < 16; ++b) {
      // Maps a raster 4x4 block to its 8x8 quadrant: block 6 gives 0 + 1 = 1, block 13 gives 2 + 0
      // = 2.
      if (coded[b]) quad[(b / 8) * 2 + (b % 4) / 2] += scores[b];
    }
    // Two limits apply: a macroblock total of at most 5 drops everything, otherwise a quadrant of
    // at most 3 is dropped alone. Quadrant scores 4, 0, 1, 0 clear the macroblock; 4, 0, 3, 0 keep
    // the first quadrant and clear the third.
    const bool all = quad[0] + quad[1] + quad[2] + quad[3] <= 5;
    for (int b = 0; b < 16; ++b) {
      const int q = (b / 8) * 2 + (b % 4) / 2;
      if (coded[b] && (all || quad[q] <= 3)) {
        coded[b] = false;
        std::memset(coefs.luma4[b], 0, 32);
      }
    }
  }
  for (int b = 0; b < 16; ++b) {
    if (!coded[b]) continue;
    const int bx = b % 4, by = b / 4;
    for (int i = 0; i < 16; ++i) {
      const int pos = ZIGZAG4[i];
      // Overwrites all 16 forward coefficients of the block, so dct can serve as the inverse
      // transform's input.
      dct[b][pos] = static_cast<int16_t>(coefs.luma4[b][i] * quant->dequant4[qp][pos]);
    }
    dsp::kernels().add_idct4(&rec[rec_luma(4 * bx, 4 * by)], kRecLumaStride, dct[b]);
    res.mask |= static_cast<uint16_t>(1 << b);
    res.cbp |= static_cast<uint8_t>(1 << ((b / 8) * 2 + (b % 4) / 2));
  }
  return res;
}

// Codes the DC values of the 16 blocks as a block of their own and the other 15 coefficients per
// block. The return value is the luma part of cbp and speaks for the AC levels alone; a nonzero DC
// block is reported through luma_dc_nz.
int FrameEnc::encode_i16_residual(int qp) {
  const size_t ss = src->y.stride;
  alignas(16) int16_t dct[16][16];
  int32_t dc[16];
  for (int b = 0; b < 16; ++b) {
    const int bx = b % 4, by = b / 4;
    dsp::kernels().sub_dct4(src->y.at(16 * mb_x + 4 * bx, 16 * mb_y + 4 * by), ss,
                            &rec[rec_luma(4 * bx, 4 * by)], kRecLumaStride, dct[b]);
    dc[by * 4 + bx] = dct[b][0];
    // Clearing the DC here keeps it out of the AC levels and out of the nonzero result that sets
    // luma_nz_mask.
    dct[b][0] = 0;
  }
  dsp::transform::hadamard4_dc_fwd(dc);
  const int q6 = qp / 6;
  luma_dc_nz = false;
  for (int i = 0; i < 16; ++i) {
    const int pos = ZIGZAG4[i];
    // The DC block has one more shift bit than the AC path, so the rounding offset is doubled to
    // keep the same dead zone. Position 0's factor serves all 16 values.
    coefs.luma_dc[i] = static_cast<int16_t>(
        quant_level(dc[pos], quant->mf4[qp][0], 2 * quant->round4_intra[qp][0], 16 + q6));
    luma_dc_nz |= coefs.luma_dc[i] != 0;
  }
  const int shift = 15 + q6;
  luma_nz_mask = 0;
  for (int b = 0; b < 16; ++b) {
    int16_t* out = coefs.luma4[b];
    alignas(16) int16_t lv[16];
    // Position 0 holds no coefficient any more (its DC went to the DC block).
    bool any;
    if (trellis_all && sp->cabac) {
      std::memcpy(lv, dct[b], sizeof lv);
      any = trellis4(lv, qp, 1);
    } else {
      any = dsp::kernels().quant(dct[b], quant->mf4[qp].data(), quant->round4_intra[qp].data(),
                                 static_cast<uint32_t>(shift), level_limit, lv, 16);
    }
    if (any) luma_nz_mask |= static_cast<uint16_t>(1 << b);
    for (int i = 0; i < 16; ++i) out[i] = lv[ZIGZAG4[i]];
  }
  // Dequantised DC values in the raster order of the blocks.
  int32_t ddc[16] = {};
  if (luma_dc_nz) {
    int32_t lv[16];
    // Undoes the scan order, since the butterflies below need the levels by row and column.
    for (int i = 0; i < 16; ++i) lv[ZIGZAG4[i]] = coefs.luma_dc[i];
    int32_t t[16];
    for (int y = 0; y < 4; ++y) {
      const int32_t* r = lv + 4 * y;
      const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1], s23 = r[2] + r[3], d23 = r[2] - r[3];
      t[4 * y + 0] = s01 + s23;
      t[4 * y + 1] = s01 - s23;
      t[4 * y + 2] = d01 - d23;
      t[4 * y + 3] = d01 + d23;
    }
    // Taken at qp % 6, this factor has no QP-period scaling in it yet; the shift by q6 below
    // supplies that.
    const int32_t m0 = quant->dequant4[qp % 6][0];
    for (int x = 0; x < 4; ++x) {
      const int32_t s01 = t[x] + t[4 + x], d01 = t[x] - t[4 + x];
      const int32_t s23 = t[8 + x] + t[12 + x], d23 = t[8 + x] - t[12 + x];
      const int32_t f[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
      for (int y = 0; y < 4; ++y) {
        const int32_t v = f[y] * 16 * m0;
        // With f[y] = 3, m0 = 10 and q6 = 4, v is 480 and the DC becomes (480 + 2) >> 2 = 120.
        // From q6 = 6 on, the shift turns to the left.
        ddc[4 * y + x] = q6 < 6 ? (v + (1 << (5 - q6))) >> (6 - q6) : v << (q6 - 6);
      }
    }
  }
  for (int b = 0; b < 16; ++b) {
    const int bx = b % 4, by = b / 4;
    uint8_t* p = &rec[rec_luma(4 * bx, 4 * by)];
    const int32_t d = ddc[by * 4 + bx];
    // Three cases: AC levels present takes the full inverse transform, a lone DC takes the cheaper
    // flat add, and neither leaves the prediction as it is.
    if (luma_nz_mask & (1 << b)) {
      for (int i = 1; i < 16; ++i) {
        const int pos = ZIGZAG4[i];
        dct[b][pos] = static_cast<int16_t>(coefs.luma4[b][i] * quant->dequant4[qp][pos]);
      }
      // ddc is already dequantised, so it goes in directly and the loop above starts at 1.
      dct[b][0] = static_cast<int16_t>(d);
      dsp::kernels().add_idct4(p, kRecLumaStride, dct[b]);
    } else if (d != 0) {
      dsp::transform::add_dc4(std::span<uint8_t>(p, 3 * kRecLumaStride + 4), kRecLumaStride, d);
    }
  }
  // A single block with AC levels marks all four quadrants, as Intra16x16 signals its luma AC for
  // the whole macroblock or not at all.
  return luma_nz_mask != 0 ? 15 : 0;
}

// Takes the luma QP and maps it to the chroma QP itself. Returns 0 for no levels, 1 for DC only
// and 2 when a block has AC levels; recode_with_trellis shifts this into bits 4 and 5 of cbp.
int FrameEnc::encode_chroma(int qp, bool intra) {
  const int qpc = chroma_qp(qp, sp->chroma_qp_offset);
  const bool trellis = trellis_all && sp->cabac;
  const frame::Plane* planes[2] = {&src->u, &src->v};
  // Inter chroma is skipped when both planes pass two tests: each 4x4 SAD within the block limit,
  // and the plane's sum within the DC limit. The sum matters because four small errors of the same
  // sign add up in the 2x2 DC transform.
  if (!intra && !trellis) {
    bool zero = true;
    for (int pl = 0; pl < 2 && zero; ++pl) {
      uint32_t total = 0, sads[4];
      dsp::kernels().sad4x4_blocks(planes[pl]->at(8 * mb_x, 8 * mb_y), planes[pl]->stride,
                                   &rec[rec_chroma(pl, 0, 0)], kRecChromaStride, 8, sads);
      for (uint32_t s : sads) {
        if (s > quant->zero4_inter[qpc]) zero = false;
        total += s;
      }
      if (total > quant->zero_dc_inter[qpc]) zero = false;
    }
    if (zero) {
      chroma_dc_nz = 0;
      std::memset(coefs.chroma_dc, 0, sizeof coefs.chroma_dc);
      std::memset(coefs.chroma_ac, 0, sizeof coefs.chroma_ac);
      return 0;
    }
  }
  const auto& rnd = intra ? quant->round4_intra[qpc] : quant->round4_inter[qpc];
  const int q6 = qpc / 6;
  bool any_ac = false, any_dc = false;
  chroma_dc_nz = 0;
  for (int pl = 0; pl < 2; ++pl) {
    alignas(16) int16_t dct[4][16];
    for (int b = 0; b < 4; ++b) {
      dsp::kernels().sub_dct4(planes[pl]->at(8 * mb_x + 4 * (b % 2), 8 * mb_y + 4 * (b / 2)),
                              planes[pl]->stride, &rec[rec_chroma(pl, 4 * (b % 2), 4 * (b / 2))],
                              kRecChromaStride, dct[b]);
    }
    // The 2x2 transform of the four block DCs. The DCs stay in dct as well, but the AC paths below
    // start at scan index 1 and ignore them.
    const int32_t c00 = dct[0][0], c01 = dct[1][0], c10 = dct[2][0], c11 = dct[3][0];
    const int32_t f[4] = {c00 + c01 + c10 + c11, c00 - c01 + c10 - c11, c00 + c01 - c10 - c11,
                          c00 - c01 - c10 + c11};
    bool dc_nz = false;
    for (int i = 0; i < 4; ++i) {
      coefs.chroma_dc[pl][i] =
          static_cast<int16_t>(quant_level(f[i], quant->mf4[qpc][0], 2 * rnd[0], 16 + q6));
      dc_nz |= coefs.chroma_dc[pl][i] != 0;
    }
    bool ac[4] = {};
    int score = 0;
    for (int b = 0; b < 4; ++b) {
      int16_t* out = coefs.chroma_ac[pl][b];
      out[0] = 0;
      if (trellis) {
        int16_t lv[16];
        std::memcpy(lv, dct[b], sizeof lv);
        ac[b] = trellis4(lv, qpc, 4);
        for (int i = 1; i < 16; ++i) out[i] = lv[ZIGZAG4[i]];
      } else {
        for (int i = 1; i < 16; ++i) {
          const int pos = ZIGZAG4[i];
          out[i] = static_cast<int16_t>(
              quant_level(dct[b][pos], quant->mf4[qpc][pos], rnd[pos], 15 + q6));
          ac[b] |= out[i] != 0;
        }
      }
      if (ac[b]) score += decimate_score(out + 1, 15, kDecimate4);
    }
    // Decimation works on a whole plane and clears its AC levels alone, so the DC levels survive.
    // Two blocks with a leading 1 score 6 and are cleared; three score 9 and stay.
    if (!intra && an.dct_decimate == 1 && score < 7) {
      for (int b = 0; b < 4; ++b) {
        ac[b] = false;
        std::memset(coefs.chroma_ac[pl][b], 0, 32);
      }
    }
    int32_t ddc[4] = {};
    if (dc_nz) {
      const int16_t* l = coefs.chroma_dc[pl];
      const int32_t g[4] = {l[0] + l[1] + l[2] + l[3], l[0] - l[1] + l[2] - l[3],
                            l[0] + l[1] - l[2] - l[3], l[0] - l[1] - l[2] + l[3]};
      const int32_t m0 = quant->dequant4[qpc % 6][0];
      // With g[i] = 2, m0 = 10 and q6 = 4 this gives (320 << 4) >> 5 = 160.
      for (int i = 0; i < 4; ++i) ddc[i] = ((g[i] * 16 * m0) << q6) >> 5;
    }
    for (int b = 0; b < 4; ++b) {
      uint8_t* p = &rec[rec_chroma(pl, 4 * (b % 2), 4 * (b / 2))];
      if (ac[b]) {
        for (int i = 1; i < 16; ++i) {
          const int pos = ZIGZAG4[i];
          dct[b][pos] = static_cast<int16_t>(coefs.chroma_ac[pl][b][i] * quant->dequant4[qpc][pos]);
        }
        dct[b][0] = static_cast<int16_t>(ddc[b]);
        dsp::kernels().add_idct4(p, kRecChromaStride, dct[b]);
        any_ac = true;
      } else if (ddc[b] != 0) {
        dsp::transform::add_dc4(std::span<uint8_t>(p, 3 * kRecChromaStride + 4), kRecChromaStride,
                                ddc[b]);
      }
    }
    if (dc_nz) {
      chroma_dc_nz |= static_cast<uint8_t>(1 << pl);
      any_dc = true;
    }
  }
  return any_ac ? 2 : any_dc ? 1 : 0;
}

// Squared-error weights of the 8x8 coefficients, measured from the transform kernel itself instead
// of written down. The table is filled on the first call, and concurrent first callers wait for
// it.
const std::array<float, 64>& weights8() {
  static std::array<float, 64> w;
  static std::once_flag once;
  std::call_once(once, [] {
    float norm[8] = {};
    for (int k = 0; k < 8; ++k) {
      uint8_t zero[64] = {}, pred[64] = {};
      // A single differing sample excites the transform; summing the squared responses over the
      // eight sample positions gives the energy gain of each frequency.
      pred[k] = 1;
      int16_t out[64];
      dsp::kernels().sub_dct8(zero, 8, pred, 8, out);
      for (int u = 0; u < 8; ++u)
        norm[u] += static_cast<float>(out[u]) * static_cast<float>(out[u]);
    }
    float n[8];
    // Scaling by the first gain makes n[0] equal 8 and cancels the gain the other dimension adds
    // to all eight sums. The first weight is therefore 1 / 64.
    for (int u = 0; u < 8; ++u) n[u] = norm[u] / (norm[0] / 8.0f);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) w[8 * r + c] = 1.0f / (n[r] * n[c]);
    }
  });
  return w;
}

}  // namespace video_encoder::enc
