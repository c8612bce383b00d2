// Intra mode analysis: Intra 16x16, 8x8 and 4x4 kinds with their modes, and the chroma mode.
#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>

#include "dsp/intra_gather.h"
#include "dsp/kernels.h"
#include "dsp/pixel.h"
#include "enc/picture_coder.h"
#include "enc/rd.h"

namespace video_encoder::enc {
namespace {

// Contiguous copy of the samples bordering the macroblock's luma. The left neighbours lie one per
// row in rec, so they are gathered into an array, which has to stay in scope while the EdgeRefs
// built from it is in use.
struct LumaEdge {
  uint8_t top[16];
  uint8_t left[16];
  uint8_t top_left;
};

// The samples above (2n, the above-right half repeated from the last one above when missing),
// to the left and above-left of the n x n block at (px, py) of the macroblock.
void fill_edge_samples(const std::array<uint8_t, kRecSize>& rec, int px, int py, int n,
                       dsp::IntraEdges& e) {
  // The ascending order matters, because e.top[n - 1] must be filled before it is repeated. With n
  // = 4 and no above-right block, entries 4 to 7 all take e.top[3]. The caller has to set
  // has_top_right first.
  for (int i = 0; i < 2 * n; ++i) {
    e.top[i] = (i < n || e.has_top_right) ? rec[rec_luma(px + i, py - 1)] : e.top[n - 1];
  }
  // The border is read even when the neighbour is unavailable, so rec must hold storage for row -1
  // and column -1. The has_ flags, not the samples, say what a mode may use.
  for (int i = 0; i < n; ++i) e.left[i] = rec[rec_luma(px - 1, py + i)];
  e.top_left = rec[rec_luma(px - 1, py - 1)];
}

}  // namespace

// Picks the 16x16 mode with the lowest SATD and returns it with that raw SATD; lambda and
// penalties are added by encode_intra_mb_kinds. It predicts into a local buffer, so rec and the
// coefficients stay untouched.
std::pair<int, int32_t> FrameEnc::analyse_i16() {
  LumaEdge le;
  std::memcpy(le.top, &rec[rec_luma(0, -1)], 16);
  for (int y = 0; y < 16; ++y) le.left[y] = rec[rec_luma(-1, y)];
  le.top_left = rec[rec_luma(-1, -1)];
  dsp::EdgeRefs e{le.top, le.left, le.top_left, avail_top, avail_left};
  const uint8_t* s = src->y.at(16 * mb_x, 16 * mb_y);
  const size_t ss = src->y.stride;
  // Mode 2 needs no neighbours and is never skipped below, so there is a valid result even in the
  // picture's first macroblock.
  int best_mode = 2;
  int32_t best = INT32_MAX;
  uint8_t pred[256];
  for (int mode = 0; mode < 4; ++mode) {
    if ((mode == 0 && !avail_top) || (mode == 1 && !avail_left) ||
        (mode == 3 && !(avail_top && avail_left && avail_topleft)))
      continue;
    dsp::intra::pred16x16(mode, e, pred, 16);
    const uint32_t cost = dsp::kernels().satd(s, ss, pred, 16, 16, 16);
    // The strict comparison keeps the lower mode number on a tie.
    if (static_cast<int32_t>(cost) < best) {
      best = static_cast<int32_t>(cost);
      best_mode = mode;
    }
  }
  return {best_mode, best};
}

// Builds the edge of the 4x4 block in column x and row y, both 0 to 3. The samples come from rec,
// so the blocks coded earlier in this macroblock must already be reconstructed there.
dsp::IntraEdges FrameEnc::i4_edge(int x, int y) const {
  dsp::IntraEdges e;
  if (y == 0) {
    e.has_top = avail_top;
    e.has_left = x == 0 ? avail_left : true;
    e.has_top_left = x == 0 ? avail_topleft : avail_top;
    e.has_top_right = x == 3 ? avail_topright : avail_top;
  } else {
    e.has_top = true;
    e.has_left = x == 0 ? avail_left : true;
    e.has_top_left = x == 0 ? avail_left : true;
    // True where the block above and to the right precedes this one in coding order, quadrant by
    // quadrant. Block (1, 2) can use (2, 1) from the finished upper right quadrant, but (1, 1)
    // cannot use (2, 0), which comes later. Column 3 would need the macroblock to the right.
    e.has_top_right = x == 0 || x == 2 || (x == 1 && y == 2);
  }
  fill_edge_samples(rec, 4 * x, 4 * y, 4, e);
  return e;
}

// Builds the edge of 8x8 block k, numbered in raster order, and returns it after the smoothing
// that Intra 8x8 applies to its neighbours. Block 3 has no above-right, since those samples belong
// to the macroblock to the right.
dsp::IntraEdges FrameEnc::i8_edge(int k) const {
  dsp::IntraEdges e;
  // top, left, above-left, above-right of each 8x8 block
  const bool flags[4][4] = {{avail_top, avail_left, avail_topleft, avail_top},
                            {avail_top, true, avail_top, avail_topright},
                            {true, avail_left, avail_left, true},
                            {true, true, true, false}};
  e.has_top = flags[k][0];
  e.has_left = flags[k][1];
  e.has_top_left = flags[k][2];
  e.has_top_right = flags[k][3];
  fill_edge_samples(rec, 8 * (k % 2), 8 * (k / 2), 8, e);
  return dsp::intra::filter8x8_edge(e);
}

namespace {

// Returns a mask in which bit m allows mode m. Modes 4, 5 and 6 also read the above-left sample,
// so they need all three neighbours. Modes 3 and 7 need only the row above, as fill_edge_samples
// pads its right half. With only the top present the mask is 0x8D, that is modes 0, 2, 3 and 7.
uint32_t allowed_modes(const dsp::IntraEdges& e) {
  if (e.has_top && e.has_left) {
    uint32_t m = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7) | (1u << 8);
    if (e.has_top_left) m |= (1u << 4) | (1u << 5) | (1u << 6);
    return m;
  }
  if (e.has_top) return (1u << 0) | (1u << 2) | (1u << 3) | (1u << 7);
  if (e.has_left) return (1u << 1) | (1u << 2) | (1u << 8);
  return 1u << 2;
}

// Derives the mode the decoder will predict for a block from its left and upper neighbours. A
// negative entry forces mode 2, otherwise the smaller one wins: 8 and 1 give 1, while -1 and 0
// give 2.
int predicted_mode(const std::array<int8_t, 40>& cache, int x, int y) {
  const int8_t l = cache[mb::MotionCache::cell(x - 1, y)];
  const int8_t t = cache[mb::MotionCache::cell(x, y - 1)];
  return (l < 0 || t < 0) ? 2 : std::min(l, t);
}

}  // namespace

// Chooses and codes the sixteen 4x4 blocks one after another, since each predicts from the
// reconstruction of those before it. It therefore overwrites the luma in rec and the coefficients
// even when it gives up, and the caller must save whatever it still needs.
NxNResult FrameEnc::analyse_i4(int qp, int64_t limit) {
  NxNResult res;
  // A working copy, so an abandoned or losing trial leaves the neighbour modes in i4_mode_cache as
  // they were.
  std::array<int8_t, 40> cache = i4_mode_cache;
  int64_t cost = int64_t{lambda} * an.i4_mode_lambdas;
  uint16_t mask = 0;
  const size_t ss = src->y.stride;
  for (int i = 0; i < 16; ++i) {
    const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
    const dsp::IntraEdges e = i4_edge(x, y);
    const int pm = predicted_mode(cache, x, y);
    const dsp::intra_gather::PredSrc ps = dsp::intra_gather::PredSrc::make(e, 4);
    const uint8_t* s = src->y.at(16 * mb_x + 4 * x, 16 * mb_y + 4 * y);
    const auto [mode, c] =
        dsp::intra_gather::intra_nxn_best(ps, std::span<const uint8_t>(s, 3 * ss + 4), ss,
                                          allowed_modes(e), pm, static_cast<int32_t>(lambda));
    cost += c;
    // Stops as soon as the running cost passes the limit, without setting ok. A cost equal to the
    // limit is still accepted.
    if (cost > limit) return res;
    res.modes[b] = static_cast<int8_t>(mode);
    cache[mb::MotionCache::cell(x, y)] = static_cast<int8_t>(mode);
    // The prediction goes straight into rec, where encode_i4_block needs it. The span ends at the
    // last sample of the fourth row, hence three strides plus 4.
    ps.predict(mode, std::span<uint8_t>(&rec[rec_luma(4 * x, 4 * y)], 3 * kRecLumaStride + 4),
               kRecLumaStride);
    if (encode_i4_block(b, qp)) mask |= static_cast<uint16_t>(1 << b);
  }
  luma_nz_mask = mask;
  res.ok = true;
  res.cost = static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX));
  return res;
}

// Works like analyse_i4 on four 8x8 blocks, but keeps x and y in 4x4 units so that it can share
// the mode cache. Block 3 has x = 2 and y = 2, which is sample offset (8, 8).
NxNResult FrameEnc::analyse_i8(int qp, int64_t limit) {
  NxNResult res;
  std::array<int8_t, 40> cache = i4_mode_cache;
  int64_t cost = int64_t{lambda} * an.i8_mode_lambdas;
  const size_t ss = src->y.stride;
  for (int k = 0; k < 4; ++k) {
    const int x = 2 * (k % 2), y = 2 * (k / 2);
    const dsp::IntraEdges e = i8_edge(k);
    const int pm = predicted_mode(cache, x, y);
    const dsp::intra_gather::PredSrc ps = dsp::intra_gather::PredSrc::make(e, 8);
    const uint8_t* s = src->y.at(16 * mb_x + 4 * x, 16 * mb_y + 4 * y);
    const auto [mode, c] =
        dsp::intra_gather::intra_nxn_best(ps, std::span<const uint8_t>(s, 7 * ss + 8), ss,
                                          allowed_modes(e), pm, static_cast<int32_t>(lambda));
    cost += c;
    if (cost > limit) return res;
    // The mode is copied to all four 4x4 cells because predicted_mode looks neighbours up per
    // cell. For k = 1 and j = 3 the cell is (3, 1), entry 7 of modes.
    for (int j = 0; j < 4; ++j) {
      const int bx = x + j % 2, by = y + j / 2;
      res.modes[4 * by + bx] = static_cast<int8_t>(mode);
      cache[mb::MotionCache::cell(bx, by)] = static_cast<int8_t>(mode);
    }
    ps.predict(mode, std::span<uint8_t>(&rec[rec_luma(4 * x, 4 * y)], 7 * kRecLumaStride + 8),
               kRecLumaStride);
    if (encode_8x8_block(k, qp, true)) res.nz_flags |= static_cast<uint8_t>(1 << k);
  }
  res.ok = true;
  res.cost = static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX));
  return res;
}

namespace {

struct ChromaEdge {
  uint8_t top[8];
  uint8_t left[8];
  uint8_t top_left;
};

}  // namespace

// Writes the chosen 16x16 prediction into rec, over whatever the NxN trials left there. It relies
// on the border row and column still holding the neighbouring samples.
void FrameEnc::predict_i16(int mode) {
  LumaEdge le;
  std::memcpy(le.top, &rec[rec_luma(0, -1)], 16);
  for (int y = 0; y < 16; ++y) le.left[y] = rec[rec_luma(-1, y)];
  le.top_left = rec[rec_luma(-1, -1)];
  const dsp::EdgeRefs e{le.top, le.left, le.top_left, avail_top, avail_left};
  dsp::intra::pred16x16(mode, e, std::span<uint8_t>(&rec[rec_luma(0, 0)], 15 * kRecLumaStride + 16),
                        kRecLumaStride);
}

// Chooses one mode for both chroma planes by their summed SATD plus a mode cost, then leaves its
// prediction in rec for encode_chroma. Without the search, mode 0 is used, which needs no
// neighbours.
int FrameEnc::intra_chroma() {
  ChromaEdge ce[2];
  dsp::EdgeRefs e[2];
  for (int p = 0; p < 2; ++p) {
    std::memcpy(ce[p].top, &rec[rec_chroma(p, 0, -1)], 8);
    for (int y = 0; y < 8; ++y) ce[p].left[y] = rec[rec_chroma(p, -1, y)];
    ce[p].top_left = rec[rec_chroma(p, -1, -1)];
    e[p] = dsp::EdgeRefs{ce[p].top, ce[p].left, ce[p].top_left, avail_top, avail_left};
  }
  int best_mode = 0;
  if (an.chroma_intra_search) {
    int64_t best = INT64_MAX;
    uint8_t pred[64];
    const frame::Plane* planes[2] = {&src->u, &src->v};
    for (int mode = 0; mode < 4; ++mode) {
      // Chroma numbers its modes differently from Intra 16x16: here mode 1 needs the left side,
      // mode 2 the top and mode 0 nothing.
      if ((mode == 1 && !avail_left) || (mode == 2 && !avail_top) ||
          (mode == 3 && !(avail_left && avail_top && avail_topleft)))
        continue;
      int64_t cost = int64_t{lambda} * (mode == 0 ? 1 : 3);
      for (int p = 0; p < 2; ++p) {
        dsp::intra::pred_chroma8x8(mode, e[p], pred, 8);
        const uint8_t* s = planes[p]->at(8 * mb_x, 8 * mb_y);
        const size_t ss = planes[p]->stride;
        cost += dsp::kernels().satd(s, ss, pred, 8, 8, 8);
      }
      if (cost < best) {
        best = cost;
        best_mode = mode;
      }
    }
  }
  intra_chroma_forced(best_mode);
  return best_mode;
}

// Predicts both planes with a given mode and checks no availability, so the caller must pass a
// mode whose neighbours exist.
void FrameEnc::intra_chroma_forced(int mode) {
  for (int p = 0; p < 2; ++p) {
    ChromaEdge ce;
    std::memcpy(ce.top, &rec[rec_chroma(p, 0, -1)], 8);
    for (int y = 0; y < 8; ++y) ce.left[y] = rec[rec_chroma(p, -1, y)];
    ce.top_left = rec[rec_chroma(p, -1, -1)];
    const dsp::EdgeRefs e{ce.top, ce.left, ce.top_left, avail_top, avail_left};
    dsp::intra::pred_chroma8x8(
        mode, e, std::span<uint8_t>(&rec[rec_chroma(p, 0, 0)], 7 * kRecChromaStride + 8),
        kRecChromaStride);
  }
}

// Tries the kinds selected by the bits of kinds (1 for 16x16, 2 for 8x8, 4 for 4x4) and codes the
// cheapest. On success rec, coefs and r describe the winner. On false r is unchanged, but luma and
// coefficients may hold remains of a trial.
bool FrameEnc::encode_intra_mb_kinds(MbRecord& r, bool inter, int64_t bound, int kinds) {
  if (!memo_.i16) {
    std::tie(memo_.mode16, memo_.satd16) = analyse_i16();
    memo_.i16 = true;
  }
  const int mode16 = memo_.mode16;
  const int32_t satd16 = memo_.satd16;
  int64_t best = INT32_MAX - 1;
  if (kinds & 1) {
    // The scale is in sixteenths: a SATD of 1000 with scale 18 counts as 1125 before the penalty.
    best = int64_t{satd16} * an.i16_satd_scale / 16 + int64_t{lambda} * an.i16_penalty_lambdas;
  }
  uint8_t kind = mb::kI16x16;
  if (!inter) bound = INT32_MAX;
  bool nxn = kinds != 1;
  // In an inter macroblock the smaller kinds are tried only if the raw 16x16 SATD is low enough
  // against the bound. With bound 1000 and ratio 24, a SATD of 1500 or more rules them out.
  if (inter && (16 * int64_t{satd16} >= bound * int64_t{an.small_intra_ratio} ||
                an.small_intra_in_inter != 1))
    nxn = false;
  bool want_i4 = nxn && (kinds & 4) && an.intra4x4;
  NxNResult chosen;
  std::array<uint8_t, 17 * kRecLumaStride> saved_luma;
  std::unique_ptr<Coefs> saved_coefs;
  if (nxn && an.intra8x8 && (kinds & 2) && sp->transform_8x8) {
    const NxNResult r8 = analyse_i8(mb_qp, std::min(bound, best));
    if (r8.ok) {
      best = r8.cost;
      kind = mb::kI8x8;
      chosen = r8;
      // A following 4x4 trial overwrites luma and coefficients, so the 8x8 result is set aside.
      // Chroma samples need no copy, as they are coded after the luma choice.
      std::memcpy(saved_luma.data(), rec.data(), saved_luma.size());
      saved_coefs = std::make_unique<Coefs>(coefs);
    } else if (kinds == 7 && an.skip_i4_after_i8) {
      want_i4 = false;
    }
  }
  if (want_i4) {
    // The limit is now the best cost so far, so a 4x4 result that comes back ok always replaces
    // the earlier choice, even on a tie.
    const NxNResult r4 = analyse_i4(mb_qp, std::min(bound, best));
    if (r4.ok) {
      best = r4.cost;
      kind = mb::kI4x4;
      chosen = r4;
    }
  }
  if (best >= bound) return false;
  r.kind = kind;
  uint8_t luma_cbp = 0;
  if (kind == mb::kI8x8) {
    std::memcpy(rec.data(), saved_luma.data(), saved_luma.size());
    coefs = *saved_coefs;
    r.t8x8 = 1;
    r.i4_modes = chosen.modes;
    luma_cbp = chosen.nz_flags;
  } else if (kind == mb::kI16x16) {
    predict_i16(mode16);
    luma_cbp = static_cast<uint8_t>(encode_i16_residual(mb_qp));
    i16_mode = static_cast<uint8_t>(mode16);
  } else {
    r.i4_modes = chosen.modes;
    for (int q = 0; q < 4; ++q) {
      // Selects the four 4x4 bits of quadrant q in the raster mask: 0x0033, 0x00CC, 0x3300 and
      // 0xCC00 for q = 0 to 3.
      const uint16_t quad = static_cast<uint16_t>(0x33u << ((q / 2) * 8 + (q % 2) * 2));
      if (luma_nz_mask & quad) luma_cbp |= static_cast<uint8_t>(1 << q);
    }
  }
  // Chroma does not depend on the luma kind, so the first successful call codes it and later calls
  // for the same macroblock restore the samples, coefficients and flags. The memo must be reset
  // for each new macroblock.
  if (!memo_.chroma) {
    memo_.chroma_mode = intra_chroma();
    memo_.chroma_cbp = encode_chroma(mb_qp, true);
    memo_.chroma_dc_nz = chroma_dc_nz;
    std::memcpy(memo_.rec.data(), &rec[kRecChromaBase], memo_.rec.size());
    std::memcpy(memo_.chroma_ac, coefs.chroma_ac, sizeof memo_.chroma_ac);
    std::memcpy(memo_.chroma_dc, coefs.chroma_dc, sizeof memo_.chroma_dc);
    memo_.chroma = true;
  } else {
    chroma_dc_nz = memo_.chroma_dc_nz;
    std::memcpy(&rec[kRecChromaBase], memo_.rec.data(), memo_.rec.size());
    std::memcpy(coefs.chroma_ac, memo_.chroma_ac, sizeof memo_.chroma_ac);
    std::memcpy(coefs.chroma_dc, memo_.chroma_dc, sizeof memo_.chroma_dc);
  }
  r.chroma_mode = static_cast<uint8_t>(memo_.chroma_mode);
  // Luma quadrants take the low four bits and chroma the bits above: luma 5 with chroma 2 gives
  // 0x25.
  r.cbp = static_cast<uint8_t>(luma_cbp | (memo_.chroma_cbp << 4));
  cost_sum += static_cast<uint64_t>(best);
  return true;
}

// Either makes one attempt over all kinds, decided by SATD cost, or codes each enabled kind
// separately and lets the keeper compare them.
void FrameEnc::offer_intra_kinds(rd::RdBest& keeper, MbRecord& r, bool inter, int64_t bound) {
  auto attempt = [&](int kinds) {
    MbRecord copy = r;
    // The offer must come before the next attempt, which reuses rec and coefs. Each attempt gets
    // its own copy of r, so fields set for one kind do not leak into another.
    if (encode_intra_mb_kinds(copy, inter, bound, kinds)) keeper.offer(*this, copy);
  };
  if (inter && !an.intra_rd_in_inter) {
    attempt(7);
    return;
  }
  attempt(1);
  if (an.intra8x8 == 1 && sp->transform_8x8 && (!inter || an.small_intra_in_inter == 1)) attempt(2);
  if (an.intra4x4 == 1 && (!inter || an.small_intra_in_inter == 1)) attempt(4);
}

}  // namespace video_encoder::enc
