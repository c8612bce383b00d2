// Trellis quantisation: the search over one block, its 4x4 and 8x8 set-ups, and the re-coding of
// a chosen macroblock with it.
#include "enc/trellis.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cabac_tables.h"
#include "dsp/intra_gather.h"
#include "enc/cabac_mb.h"
#include "enc/picture_coder.h"
#include "refpic.h"

namespace video_encoder::enc {
namespace trellis {
namespace {

// Bits (not 1/256) of coding bin b in context i.
float bin_bits(const uint8_t* states, int i, int b) {
  // A packed state holds the most probable bin in bit 0 and the state number above it. For s = 21
  // the number is 10 and the probable bin is 1, so b = 1 reads entry 21 and b = 0 entry 20. Bytes
  // of 128 or more would index past those 128 entries.
  const uint8_t s = states[i];
  if (s >= 128) std::abort();
  const int mps = s & 1;
  return static_cast<float>(cabac::BIN_COST[2 * (s >> 1) + (b == mps ? 1 : 0)]) / 256.0f;
}

// Length of the order-0 Exp-Golomb suffix, 2 x floor(log2(v + 1)) + 1: v = 0 takes 1 bit, v = 4
// takes 5.
int eg0_bits(uint32_t v) {
  int m = 0;
  while (v + 1 >= (2u << m)) ++m;
  return 2 * m + 1;
}

// Context increments of the slots: first bin, other bins.
constexpr int kFirst[8] = {1, 2, 3, 4, 0, 0, 0, 0};
// Slots 1 to 3 count the ones coded so far (3 means three or more) and slots 4 to 7 count the
// levels above 1 (7 means four or more). Slot 0 is the state before the first level; no path is
// stored in it, but its contexts price the start of a path.
constexpr int kOther[8] = {5, 5, 5, 5, 6, 7, 8, 9};

// The cheapest path that reaches one context state. back is the index of its newest record in the
// path list.
struct Slot {
  float cost = FLT_MAX;
  uint16_t back = 0;
  bool valid = false;
};

}  // namespace

// Level 1 is a single 0 bin. Level 4 is a 1 in the first context, two more 1 bins and a closing 0.
// From 15 on the prefix is 14 ones without a closing 0, and the suffix follows, so level 15 adds 1
// suffix bit.
float level_bits(const BlockContexts& c, int n, int a, int b) {
  const int first = c.level_base + a, other = c.level_base + b;
  float bits = bin_bits(c.states, first, n > 1 ? 1 : 0);
  if (n >= 2 && n <= 14) {
    bits += static_cast<float>(n - 2) * bin_bits(c.states, other, 1) + bin_bits(c.states, other, 0);
  } else if (n >= 15) {
    bits += 13.0f * bin_bits(c.states, other, 1) +
            static_cast<float>(eg0_bits(static_cast<uint32_t>(n - 15)));
  }
  return bits;
}

// With lambda16 = 16 the result is 0.85 at QP 12 and doubles for every 3 QP steps, so 1.7 at QP
// 15.
float lambda_of(uint32_t lambda16, int qp) {
  const float f = static_cast<float>(0.85 * std::exp2((qp - 12) / 3.0));
  return static_cast<float>(lambda16) * f / 16.0f;
}

// A dynamic programme that runs from the last candidate coefficient back to the first, because
// CABAC codes levels in that order and the contexts depend on the levels already coded. For each
// coefficient it tries zero and up to two levels, and keeps the cheapest path per context slot.
// Cost is weighted squared error plus lambda times bits.
bool trellis_block(const BlockContexts& ctx, int n, const int32_t* coef, const uint32_t* mf,
                   int shift, const float* step, const float* weight, float lambda, int16_t* out,
                   std::vector<PathNode>& path) {
  int w[64];
  int last = -1;
  for (int k = 0; k < n; ++k) {
    const uint64_t a = static_cast<uint64_t>(std::abs(coef[k]));
    // Rounds to nearest rather than with a dead zone, so w[k] is the highest level worth trying.
    // Coefficients after last are zero on every path; their equal distortion is left out of all
    // costs.
    w[k] = static_cast<int>(((uint64_t{1} << (shift - 1)) + a * mf[k]) >> shift);
    if (w[k] > 0) last = k;
  }
  path.clear();
  path.push_back(PathNode{});
  std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
  if (last < 0) return false;
  Slot cur[8], next[8];
  float running = 0.0f;
  for (int k = last; k >= 0; --k) {
    for (Slot& s : next) s = Slot{};
    const float c = static_cast<float>(std::abs(coef[k]));
    const float d0 = c * c * weight[k];
    const bool final_index = k == n - 1;
    // The final scan position has no significance or last flag in the stream, so its flags are
    // free and the context arrays are not read there.
    const float z = final_index ? 0.0f : lambda * bin_bits(ctx.states, ctx.sig[k], 0);
    for (int j = 0; j < 8; ++j) {
      if (!cur[j].valid) continue;
      const float v = cur[j].cost + d0 + z;
      // Choosing zero adds no record: the path keeps its slot and its back index.
      if (v < next[j].cost) next[j] = Slot{v, cur[j].back, true};
    }
    const float sig1 = final_index ? 0.0f : bin_bits(ctx.states, ctx.sig[k], 1);
    const float start_flags = final_index ? 0.0f : sig1 + bin_bits(ctx.states, ctx.last[k], 1);
    const float more_flags = final_index ? 0.0f : sig1 + bin_bits(ctx.states, ctx.last[k], 0);
    // Tries w and w - 1 but not below 1: w = 3 gives 2 and 3, w = 1 gives 1, and w = 0 skips the
    // loop.
    for (int level = std::max(w[k] - 1, 1); level <= w[k]; ++level) {
      const float e = c - static_cast<float>(level) * step[k];
      const float s = e * e * weight[k];
      // Records are appended even if a later path replaces them in the slot, so the list grows by
      // at most 18 per coefficient. For 64 coefficients that is 1152 plus the end record, well
      // within the 16-bit indices.
      auto accept = [&](int target, float v, uint16_t prev) {
        if (!(v < next[target].cost)) return;
        path.push_back(PathNode{static_cast<int16_t>(level), static_cast<uint8_t>(k), prev});
        next[target] = Slot{v, static_cast<uint16_t>(path.size() - 1), true};
      };
      // Starts a path with k as the last significant coefficient. running is the distortion of the
      // candidates after k when they are zeroed, the extra 1.0 is the sign bit, and prev 0 marks
      // the end of the path.
      accept(level == 1 ? 1 : 4,
             running + s +
                 lambda * (start_flags + level_bits(ctx, level, kFirst[0], kOther[0]) + 1.0f),
             0);
      for (int j = 0; j < 8; ++j) {
        if (!cur[j].valid) continue;
        const float v = cur[j].cost + s +
                        lambda * (more_flags + level_bits(ctx, level, kFirst[j], kOther[j]) + 1.0f);
        int target;
        if (level > 1 || j >= 4) {
          // From slot 5, a level of 1 stays in slot 5 and a level of 3 moves to slot 6; the cap at
          // 4 keeps the target within slot 7.
          const int gt1 = (j >= 4 ? j - 3 : 0) + (level > 1 ? 1 : 0);
          target = 3 + std::min(gt1, 4);
        } else {
          target = std::min(j + 1, 3);
        }
        accept(target, v, cur[j].back);
      }
    }
    // Added after the starts were priced, because a path that starts at k does not zero
    // coefficient k.
    running += d0;
    for (int j = 0; j < 8; ++j) cur[j] = next[j];
  }
  int best = -1;
  // By now running is the cost of zeroing the whole block. The strict comparison lets the zero
  // block win a tie.
  float best_cost = running;
  for (int j = 0; j < 8; ++j) {
    if (cur[j].valid && cur[j].cost < best_cost) {
      best_cost = cur[j].cost;
      best = j;
    }
  }
  if (best < 0) return false;
  // Coefficients were visited from high to low, so this walk meets them from low to high. Those
  // without a record keep the 0 from the clearing above.
  for (uint16_t i = cur[best].back; i != 0; i = path[i].prev) {
    const PathNode& p = path[i];
    out[p.index] = static_cast<int16_t>(coef[p.index] < 0 ? -p.level : p.level);
  }
  return true;
}

}  // namespace trellis

namespace {

// Squared lengths of the 4x4 transform's rows, (1, 1, 1, 1) giving 4 and (2, 1, -1, -2) giving 10.
// Position 0 thus gets weight 1 / 16 and position 5 gets 1 / 100.
constexpr float kNorm4[4] = {4.0f, 10.0f, 4.0f, 10.0f};

}  // namespace

// Sets up trellis_block for a 4x4 block and replaces the coefficients in coef by their levels, in
// position order. Category 2 uses all 16 coefficients; 1 and 4 leave out the DC and search 15. The
// path list is shared by the calls on this FrameEnc.
bool FrameEnc::trellis4(int16_t* coef, int qp, int cat) {
  const int first = cat == 2 ? 0 : 1, n = 16 - first;
  const int shift = 15 + qp / 6;
  int32_t c[16];
  uint32_t mf[16];
  float step[16], weight[16];
  for (int i = 0; i < n; ++i) {
    const int pos = ZIGZAG4[first + i];
    c[i] = coef[pos];
    mf[i] = quant->mf4[qp][pos];
    // The coefficient magnitude that one level stands for: shift 15 with a factor of 8192 gives 4.
    step[i] = static_cast<float>(std::exp2(shift)) / static_cast<float>(mf[i]);
    weight[i] = 1.0f / (kNorm4[pos / 4] * kNorm4[pos % 4]);
  }
  const trellis::BlockContexts ctx{cabac.ctx, cabac_mb::SIG_CTX[cat].data(),
                                   cabac_mb::LAST_CTX[cat].data(),
                                   227 + (cat == 1   ? 10
                                          : cat == 2 ? 20
                                                     : 39)};
  int16_t lv[16];
  const bool any =
      trellis::trellis_block(ctx, n, c, mf, shift, step, weight,
                             trellis::lambda_of(an.trellis_lambda_scale, qp), lv, trellis_scratch);
  // The caller may still have the DC in this place, and the loop below does not write it.
  if (first == 1) coef[0] = 0;
  for (int i = 0; i < n; ++i) coef[ZIGZAG4[first + i]] = lv[i];
  return any;
}

// The 8x8 form of trellis4: one more shift bit, weights measured by weights8, and no separate DC.
bool FrameEnc::trellis8(int16_t* coef, int qp) {
  const int shift = 16 + qp / 6;
  int32_t c[64];
  uint32_t mf[64];
  float step[64], weight[64];
  const std::array<float, 64>& w8 = weights8();
  for (int i = 0; i < 64; ++i) {
    const int pos = ZIGZAG8[i];
    c[i] = coef[pos];
    mf[i] = quant->mf8[qp][pos];
    step[i] = static_cast<float>(std::exp2(shift)) / static_cast<float>(mf[i]);
    weight[i] = w8[pos];
  }
  const trellis::BlockContexts ctx{cabac.ctx, cabac_mb::SIG_CTX[5].data(),
                                   cabac_mb::LAST_CTX[5].data(), 426};
  int16_t lv[64];
  const bool any =
      trellis::trellis_block(ctx, 64, c, mf, shift, step, weight,
                             trellis::lambda_of(an.trellis_lambda_scale, qp), lv, trellis_scratch);
  for (int i = 0; i < 64; ++i) coef[ZIGZAG8[i]] = lv[i];
  return any;
}

// Codes the chosen macroblock again with trellis_all set, which takes effect when the stream uses
// CABAC. Predictions are rebuilt first because the residual coders expect them in rec. Updates the
// record, returns its cbp, and puts trellis_all back to the configured setting on both later
// exits.
uint8_t FrameEnc::recode_with_trellis(MbRecord& r) {
  if (mb::is_skip(r.kind)) return 0;
  trellis_all = true;
  const int qp = mb_qp;
  uint8_t luma = 0;
  if (r.kind == mb::kI4x4) {
    for (int i = 0; i < 16; ++i) {
      // Prediction and coding must alternate in coding order, since intra blocks predict from the
      // reconstructed samples of earlier neighbours.
      const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
      const dsp::intra_gather::PredSrc ps = dsp::intra_gather::PredSrc::make(i4_edge(x, y), 4);
      ps.predict(r.i4_modes[b],
                 std::span<uint8_t>(&rec[rec_luma(4 * x, 4 * y)], 3 * kRecLumaStride + 4),
                 kRecLumaStride);
      if (encode_i4_block(b, qp)) luma |= static_cast<uint8_t>(1 << ((y / 2) * 2 + x / 2));
    }
  } else if (r.kind == mb::kI8x8) {
    for (int k = 0; k < 4; ++k) {
      const int x = 2 * (k % 2), y = 2 * (k / 2);
      const dsp::intra_gather::PredSrc ps = dsp::intra_gather::PredSrc::make(i8_edge(k), 8);
      // Modes are kept per 4x4 block, so an 8x8 block reads the entry of its top-left one: k = 3
      // reads index 10.
      ps.predict(r.i4_modes[4 * y + x],
                 std::span<uint8_t>(&rec[rec_luma(4 * x, 4 * y)], 7 * kRecLumaStride + 8),
                 kRecLumaStride);
      if (encode_8x8_block(k, qp, true)) luma |= static_cast<uint8_t>(1 << k);
    }
  } else if (r.kind == mb::kI16x16) {
    predict_i16(i16_mode);
    luma = static_cast<uint8_t>(encode_i16_residual(qp));
  }
  if (mb::is_intra(r.kind)) {
    intra_chroma_forced(r.chroma_mode);
    // Luma fills bits 0 to 3 and chroma goes above them: 15 with a chroma result of 2 makes 47.
    // The chroma prediction must be in place before this call.
    r.cbp = static_cast<uint8_t>(luma | (encode_chroma(qp, true) << 4));
    trellis_all = an.trellis > 1;
    return r.cbp;
  }
  for (int q = 0; q < 4; ++q) {
    // The top-left 4x4 block of the quadrant, 10 for q = 3; its vectors are used for the whole 8x8
    // area.
    const int b = (q / 2) * 8 + (q % 2) * 2;
    PartPred p;
    for (int l = 0; l < 2; ++l) {
      p.ref[l] = r.ref[l][q];
      p.mv[l] = r.mv[l][b];
    }
    mc_bi(p, 8 * (q % 2), 8 * (q / 2), 8, 8);
  }
  r.cbp = code_inter_residual(r.t8x8 != 0);
  // Without luma levels there is no transform to choose, so the flag must not stay set in the
  // record.
  if ((r.cbp & 15) == 0) r.t8x8 = 0;
  // The new quantisation may have removed the last level. A direct macroblock then becomes a B
  // skip, and a 16x16 one becomes a P skip if its reference is 0 and its vector is the one a
  // decoder would infer for a skip.
  if (r.cbp == 0 && r.kind == mb::kBDirect) {
    r.kind = mb::kBSkip;
  } else if (r.cbp == 0 && r.kind == mb::kP16x16 && r.ref[0][0] == 0 && r.mv[0][0] == p_skip_mv()) {
    r.kind = mb::kPSkip;
    std::memset(&coefs, 0, sizeof coefs);
  }
  trellis_all = an.trellis > 1;
  return r.cbp;
}

}  // namespace video_encoder::enc
