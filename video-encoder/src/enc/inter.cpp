// The P macroblock decision (skip cascade, static references, motion search over references and
// partitions, intra candidates, rate-distortion trials) and the helpers it shares with B.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/kernels.h"
#include "dsp/mc.h"
#include "enc/picture_coder.h"
#include "enc/rd.h"
#include "refpic.h"

namespace video_encoder::enc {
namespace {

uint32_t luma_sad16(const frame::Frame& src, int mb_x, int mb_y, const uint8_t* rec) {
  return dsp::kernels().sad(src.y.at(16 * mb_x, 16 * mb_y), src.y.stride, rec + rec_luma(0, 0),
                            kRecLumaStride, 16, 16);
}

// Multiplies in int and saturates to the 16-bit range, so 20000 * 2 becomes 32767 instead of
// wrapping to a negative vector.
Mv scaled(Mv v, int f) {
  auto sat = [](int c) { return static_cast<int16_t>(std::clamp(c, -32768, 32767)); };
  return Mv{sat(v.x * f), sat(v.y * f)};
}

}  // namespace

// Derives the P skip vector by the H.264 rule: zero if the left or top neighbour is unavailable,
// or if either uses reference 0 with a zero vector; otherwise the 16x16 predictor for reference 0.
// The decoder repeats this derivation, so any change here breaks the stream.
Mv FrameEnc::p_skip_mv() const {
  const mb::MotionCache& m = mc[0];
  const int a = mb::MotionCache::cell(-1, 0), b = mb::MotionCache::cell(0, -1);
  if (m.ref[a] == mb::kRefUnavailable || m.ref[b] == mb::kRefUnavailable) return Mv{};
  if ((m.ref[a] == 0 && m.mv[a] == Mv{}) || (m.ref[b] == 0 && m.mv[b] == Mv{})) return Mv{};
  return m.mvp(0, 0, 4, 4, 0);
}

MbRecord FrameEnc::p_skip_record(Mv mv) const {
  MbRecord r = MbRecord::fresh(slice_id, mb_qp);
  r.kind = mb::kPSkip;
  r.ref[0].fill(0);
  r.mv[0].fill(mv);
  return r;
}

// Returns the largest absolute sample difference between the two source pictures in this
// macroblock, or 255 if the reference kept no source. Once luma exceeds limit the chroma planes
// are not read, so a result above limit says just that the limit was passed.
uint8_t FrameEnc::src_diff_vs(const refpic::RefPic& ref, uint8_t limit) const {
  const frame::Frame* other = ref.source.get();
  if (other == nullptr) return 255;
  const size_t i = static_cast<size_t>(mb_index);
  if (i < src->stamps.size() && i < other->stamps.size()) {
    const bool newer = src->index >= other->index;
    // The newer picture's stamp is taken as the index at which this macroblock last changed. With
    // pictures 9 and 6 and a stamp of 5, nothing changed in between, so the answer is 0 without
    // reading any samples.
    const uint64_t stamp = newer ? src->stamps[i] : other->stamps[i];
    const uint64_t older = newer ? other->index : src->index;
    if (stamp <= older) return 0;
  }
  const dsp::Kernels& k = dsp::kernels();
  uint8_t d = k.max_abs_diff(src->y.at(16 * mb_x, 16 * mb_y), src->y.stride,
                             other->y.at(16 * mb_x, 16 * mb_y), other->y.stride, 16, 16);
  if (d > limit) return d;
  d = std::max(d, k.max_abs_diff(src->u.at(8 * mb_x, 8 * mb_y), src->u.stride,
                                 other->u.at(8 * mb_x, 8 * mb_y), other->u.stride, 8, 8));
  d = std::max(d, k.max_abs_diff(src->v.at(8 * mb_x, 8 * mb_y), src->v.stride,
                                 other->v.at(8 * mb_x, 8 * mb_y), other->v.stride, 8, 8));
  return d;
}

// Appends at most three vectors and returns how many. Callers pass a pointer into a fixed array,
// so they need room for three more entries.
int FrameEnc::field_candidates(int l, Mv* out) const {
  int n = 0;
  const size_t i = static_cast<size_t>(mb_index);
  if (i < la_mvs[l].size()) out[n++] = la_mvs[l][i];
  if (i < hint_mvs[l].size() && hint_mvs[l][i].valid == 1) out[n++] = hint_mvs[l][i].mv;
  // The global vector is compared with the first entry alone, to save a repeated search start.
  if (global_mv[l] && !(n > 0 && out[0] == *global_mv[l])) out[n++] = *global_mv[l];
  return n;
}

// Compares the 8x8 and 4x4 Hadamard costs of the luma residual and picks the 8x8 transform if it
// is strictly cheaper. rec still has to hold the prediction here, so call this after motion
// compensation and before code_inter_residual.
bool FrameEnc::choose_t8(bool allowed) {
  if (!allowed || !sp->transform_8x8 || !an.inter_transform_8x8) return false;
  const dsp::Kernels& k = dsp::kernels();
  const uint8_t* s = src->y.at(16 * mb_x, 16 * mb_y);
  const size_t ss = src->y.stride;
  uint32_t sa8d = 0, satd = 0;
  for (int q = 0; q < 4; ++q) {
    const int x = 8 * (q % 2), y = 8 * (q / 2);
    sa8d += k.sa8d8x8(s + y * ss + x, ss, &rec[rec_luma(x, y)], kRecLumaStride);
  }
  satd = k.satd(s, ss, &rec[rec_luma(0, 0)], kRecLumaStride, 16, 16);
  return sa8d < satd;
}

void FrameEnc::mc_choice(const PartChoice& c) {
  for (const PartRect& q : part_rects(c.kind)) {
    // The index comes from pointer distance, so part_rects has to return the same storage on each
    // call for a given kind.
    const size_t i = static_cast<size_t>(&q - part_rects(c.kind).data());
    // Rectangles are in 4-sample units, while mc_bi takes luma samples.
    mc_bi(c.parts[i], 4 * q.x, 4 * q.y, 4 * q.w, 4 * q.h);
  }
}

// Turns a chosen partitioning into the final record, the vector differences and the motion cells.
// It overwrites the cells of this macroblock, so a caller that tries several candidates has to
// restore them before each one.
void FrameEnc::finalize_choice(const PartChoice& c, MbRecord& r) {
  r.kind = c.kind;
  for (auto& m : mvd) m.fill(Mv{});
  const std::span<const PartRect> rects = part_rects(c.kind);
  for (size_t i = 0; i < rects.size(); ++i) {
    const PartRect& q = rects[i];
    const PartPred& p = c.parts[i];
    for (int l = 0; l < 2; ++l) {
      const int8_t ref = p.ref[l];
      Mv v{};
      if (ref >= 0) {
        // The predictor is read before this partition's cells are written. The next partition then
        // sees the vector just stored, in the same order in which a decoder rebuilds them.
        const Mv pred = mc[l].mvp(q.x, q.y, q.w, q.h, ref);
        v = p.mv[l];
        mvd[i][l] = Mv{static_cast<int16_t>(v.x - pred.x), static_cast<int16_t>(v.y - pred.y)};
      }
      for (int y = q.y; y < q.y + q.h; ++y) {
        for (int x = q.x; x < q.x + q.w; ++x) {
          const int cell = mb::MotionCache::cell(x, y);
          // The cell of an unused list gets kRefUnused, while the record keeps the negative
          // reference from the partition.
          mc[l].ref[cell] = ref >= 0 ? ref : mb::kRefUnused;
          mc[l].mv[cell] = v;
          r.mv[l][4 * y + x] = v;
        }
      }
      // Halving 4x4 units gives 8x8 quadrants: the lower 16x8 partition has y = 2 and h = 2, so it
      // fills row 1, entries 2 and 3.
      for (int y = q.y / 2; y < (q.y + q.h) / 2; ++y) {
        for (int x = q.x / 2; x < (q.x + q.w) / 2; ++x) r.ref[l][2 * y + x] = ref;
      }
    }
  }
}

// Codes the residual of the prediction in rec and returns the coded block pattern: bits 0 to 3 for
// the luma quadrants and the chroma level from bit 4 up. Luma 5 with chroma 2 gives 5 | 32 = 37.
uint8_t FrameEnc::code_inter_residual(bool t8) {
  uint8_t luma = 0;
  if (t8) {
    for (int k = 0; k < 4; ++k) {
      if (encode_8x8_block(k, mb_qp, false)) luma |= static_cast<uint8_t>(1 << k);
    }
  } else {
    luma = encode_inter_luma4(mb_qp).cbp;
  }
  const int chroma = encode_chroma(mb_qp, false);
  return static_cast<uint8_t>(luma | (chroma << 4));
}

// Tries to settle a macroblock as a skip from the source pictures alone, writing its samples
// straight to recon rather than to rec. A false return leaves r and recon unchanged, so the full
// decision can still run.
bool FrameEnc::early_skip(MbRecord& r) {
  if (slice_type == headers::kSliceP) {
    // A copy from the same position is a valid P skip only if the derived skip vector is zero.
    if (!(p_skip_mv() == Mv{})) return false;
    const refpic::RefPic& ref = *refs[0].at(0);
    if (src_diff_vs(ref, 0) != 0) return false;
    copy_mb(*recon, *ref.frame, 16 * mb_x, 16 * mb_y);
    r = p_skip_record(Mv{});
    return true;
  }
  const DirectPred d = direct_spatial();
  for (int l = 0; l < 2; ++l) {
    // Direct prediction has to use reference 0 or leave the list unused, because the copies below
    // read the first picture of each list.
    if (d.ref[l] >= 1) return false;
    for (const Mv& v : d.mv[l]) {
      if (!(v == Mv{})) return false;
    }
  }
  for (int l = 0; l < 2; ++l) {
    if (d.ref[l] == 0 && src_diff_vs(*refs[l].at(0), 0) != 0) return false;
  }
  // Bit 0 stands for list 0 and bit 1 for list 1. direct_spatial never leaves both lists unused,
  // so the value is 1, 2 or 3, and 3 means the average of both.
  const uint8_t lists = static_cast<uint8_t>((d.ref[0] >= 0 ? 1 : 0) | (d.ref[1] >= 0 ? 2 : 0));
  // Here the copy is put off: materialize_mb makes it later from the mark and the list bits stored
  // now.
  if (defer_skip) {
    (*skip_marks)[static_cast<size_t>(mb_index)] = 1;
    (*skip_lists)[static_cast<size_t>(mb_index)] = lists;
  } else if (lists == 1) {
    copy_mb(*recon, *refs[0][0]->frame, 16 * mb_x, 16 * mb_y);
  } else if (lists == 2) {
    copy_mb(*recon, *refs[1][0]->frame, 16 * mb_x, 16 * mb_y);
  } else {
    avg_mb(*recon, *refs[0][0]->frame, *refs[1][0]->frame, 16 * mb_x, 16 * mb_y);
  }
  r = MbRecord::fresh(slice_id, mb_qp);
  r.kind = mb::kBSkip;
  store_direct(r, d);
  return true;
}

// Decides one P macroblock from cheap tests to costly ones: skips, a static reference, the 16x16
// search, partitions, then intra and the final coding. Each early return has to leave both r and
// the prediction in rec complete.
void FrameEnc::encode_p_mb(MbRecord& r) {
  const int32_t lam = static_cast<int32_t>(lambda);
  const Mv skip = p_skip_mv();
  const bool skip_ok = in_window(skip);
  // Static zero skip.
  int d = -1;
  if (skip == Mv{} && an.early_skip) {
    // The tolerance is also the limit, so d is the exact maximum whenever it is within the
    // tolerance. It stays -1 if this test does not run, which the near_static check below relies
    // on.
    d = src_diff_vs(*refs[0][0], an.static_tolerance);
    if (d == 0) {
      // Even a skip needs its prediction written to rec.
      mc_part_list(0, 0, Mv{}, 0, 0, 16, 16);
      r = p_skip_record(Mv{});
      fast_skip_count += 1;
      return;
    }
  }
  bool near_skips = false;
  if (an.skip_near_skips && avail_left && avail_top) {
    near_skips = mb::is_skip(mbs[mb_index - 1].kind) && mb::is_skip(mbs[mb_index - mb_width].kind);
  }
  skip_sad = UINT32_MAX;
  if (skip_ok && an.static_skip) {
    mc_part_list(0, 0, skip, 0, 0, 16, 16);
    skip_sad = luma_sad16(*src, mb_x, mb_y, rec.data());
    // The usual mode lambda, 0.85 * 2^((QP - 12) / 3), scales the limit. At QP 24 it is 13.6, so a
    // skip_ssd_lambda of 10 accepts the skip when the squared error is below 136, with no
    // transform at all.
    if (an.skip_ssd_lambda >= 1 &&
        0.85 * std::exp2((mb_qp - 12) / 3.0) * an.skip_ssd_lambda > static_cast<double>(mb_ssd())) {
      r = p_skip_record(skip);
      return;
    }
    // The limit doubles every 6 QP steps, as the quantiser step does. At QP 24 it is 0.625 * 16 =
    // 10 times the factor.
    const float bound = 0.625f * std::exp2(static_cast<float>(mb_qp) / 6.0f) * an.skip_sad_factor;
    const bool near_static = d >= 0 && d <= an.static_tolerance;
    if (!(static_cast<float>(skip_sad) > bound) || near_skips || near_static) {
      // Passing the bound, or having skipped or nearly static surroundings, only earns this trial.
      // The skip is taken if neither luma nor chroma leaves a coefficient; otherwise the later
      // stages build their prediction anew.
      if (encode_inter_luma4(mb_qp).cbp == 0 && encode_chroma(mb_qp, false) == 0) {
        r = p_skip_record(skip);
        return;
      }
    }
  }
  // Static reference.
  if (an.b_static_skip) {
    for (size_t j = 0; j < refs[0].size(); ++j) {
      // Reference 0 with a zero skip vector is the skip case itself, so it is not coded here as a
      // 16x16 partition.
      if (j == 0 && skip == Mv{}) continue;
      if (src_diff_vs(*refs[0][j], 0) != 0) continue;
      PartChoice c;
      c.kind = mb::kP16x16;
      c.parts[0].ref[0] = static_cast<int8_t>(j);
      c.parts[0].ref[1] = -1;
      commit_static(c, r);
      return;
    }
  }
  load_neighbour_pixels();

  // 16x16 search in reference 0, then the others.
  Mv cands[8];
  int ncands = 0;
  for (int cell :
       {mb::MotionCache::cell(-1, 0), mb::MotionCache::cell(0, -1), mb::MotionCache::cell(4, -1)}) {
    if (mc[0].ref[cell] >= 0) cands[ncands++] = mc[0].mv[cell];
  }
  ncands += field_candidates(0, cands + ncands);
  cands[ncands++] = skip;
  // The skip vector is always appended, so cands[0] exists even without any neighbours.
  const Mv first = cands[0];
  const Mv mvp0 = mc[0].mvp(0, 0, 4, 4, 0);
  MeResult best = me_part(0, 0, 0, 0, 16, 16, mvp0, std::span<const Mv>(cands, ncands));
  int best_ref = 0;
  size_t nrefs = refs[0].size();
  // A cheap result in reference 0 ends the reference search: with a stop of 20 and lam of 10, any
  // cost up to 200 does.
  if (an.me_ref0_stop > 0 && best.cost <= int64_t{an.me_ref0_stop} * lam) nrefs = 1;
  if (an.neighbour_refs && nrefs >= 2 && avail_left && avail_top) {
    bool all_inter = true;
    int most = -1;
    for (int cell : {mb::MotionCache::cell(-1, -1), mb::MotionCache::cell(0, -1),
                     mb::MotionCache::cell(1, -1), mb::MotionCache::cell(4, -1),
                     mb::MotionCache::cell(-1, 0), mb::MotionCache::cell(-1, 1)}) {
      const int8_t ref = mc[0].ref[cell];
      // A neighbour that does not use list 0 says nothing about useful references, so it lifts the
      // limit below.
      if (ref == mb::kRefUnused) all_inter = false;
      most = std::max<int>(most, ref);
    }
    // Searches no further than the highest reference among the neighbours: if that is 1, two
    // references remain. At least one is always kept.
    if (all_inter) nrefs = std::min<size_t>(nrefs, static_cast<size_t>(std::max(1, most + 1)));
  }
  for (size_t j = 1; j < nrefs; ++j) {
    const int jj = static_cast<int>(j);
    const Mv mvp = mc[0].mvp(0, 0, 4, 4, jj);
    Mv c[4];
    int n = 0;
    // Assumes steady motion, with each index one step further away: a best vector of (3, -2)
    // starts the search in reference 2 at (9, -6).
    c[n++] = scaled(best.mv, jj + 1);
    c[n++] = mvp;
    c[n++] = first;
    c[n++] = skip;
    me_quick = an.fast_me_after_first != 0;
    if (an.me_ref_subpel_pct != 0) {
      // This is the cost the reference has to reach after its own penalty, widened by a
      // percentage. With a best of 1000, jj = 1, lam = 10 and 10 percent, it is 980 * 110 / 100 =
      // 1078.
      const int64_t limit =
          (int64_t{best.cost} - 2 * jj * lam) * (100 + an.me_ref_subpel_pct) / 100;
      subpel_cost_limit = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, INT32_MAX));
    }
    const MeResult m = me_part(0, jj, 0, 0, 16, 16, mvp, std::span<const Mv>(c, n));
    // Both settings are members that outlast this search, so they are reset before the partition
    // searches.
    subpel_cost_limit = INT32_MAX;
    me_quick = false;
    // Higher references pay 2 * lam per index for their longer codes. The test is strict, so a tie
    // keeps the lower reference.
    if (m.cost + 2 * jj * lam < best.cost) {
      best = {m.mv, m.cost + 2 * jj * lam};
      best_ref = jj;
    }
  }
  PartChoice choice;
  choice.kind = mb::kP16x16;
  choice.parts[0].mv[0] = best.mv;
  choice.parts[0].ref[0] = static_cast<int8_t>(best_ref);
  choice.parts[0].ref[1] = -1;
  int32_t S = best.cost + lam;
  // Kept apart because a partition may replace choice, while the rate-distortion trials still want
  // the 16x16 candidate.
  const PartChoice choice16 = choice;

  // Partitions.
  bool have_part = false;
  PartChoice part;
  int32_t part_cost = 0;
  if (an.p_sub_partitions && S > int64_t{an.sub_partition_lambdas} * lam) {
    // Motion cost is only an estimate, so with rate-distortion trials a partition up to a quarter
    // dearer stays a candidate: S = 400 gives T = 500.
    const int32_t T = an.rd_level != 0 ? S + S / 4 : S;
    me_quick = an.part_quick != 0;
    const int8_t rr = static_cast<int8_t>(best_ref);
    // Records a partition's motion in the local copy, so that the next one is predicted from it.
    // The real cells stay untouched for finalize_choice.
    auto mark = [](mb::MotionCache& m, const PartRect& q, int8_t ref, Mv v) {
      for (int y = q.y; y < q.y + q.h; ++y) {
        for (int x = q.x; x < q.x + q.w; ++x) {
          m.ref[mb::MotionCache::cell(x, y)] = ref;
          m.mv[mb::MotionCache::cell(x, y)] = v;
        }
      }
    };
    PartChoice p8;
    p8.kind = mb::kP8x8;
    mb::MotionCache local = mc[0];
    int32_t cost8 = 8 * lam;
    const std::span<const PartRect> r8 = part_rects(mb::kP8x8);
    // Besides the macroblock's vector, the lookahead's and the picture's global motion (they
    // point into reference 0): a partition may move where the macroblock as a whole does not.
    Mv pcands[4] = {best.mv};
    int npcands = 1;
    if (rr == 0) npcands += field_candidates(0, pcands + 1);
    for (size_t k = 0; k < 4; ++k) {
      const PartRect& q = r8[k];
      const Mv mvp = local.mvp(q.x, q.y, q.w, q.h, rr);
      const MeResult m =
          me_part(0, rr, 4 * q.x, 4 * q.y, 8, 8, mvp, std::span<const Mv>(pcands, npcands));
      cost8 += m.cost;
      p8.parts[k].mv[0] = m.mv;
      p8.parts[k].ref[0] = rr;
      p8.parts[k].ref[1] = -1;
      mark(local, q, rr, m.mv);
    }
    if (cost8 < T) {
      have_part = true;
      part = p8;
      part_cost = cost8;
    }
    // If four separate vectors come nowhere near the bound, two are unlikely to help, so the 16x8
    // and 8x16 searches are left out.
    if (cost8 < T + 16 * lam) {
      // The two 8x8 blocks each partition covers.
      static constexpr int kCover[2][2][2] = {{{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
      for (int shape = 0; shape < 2; ++shape) {
        PartChoice pc;
        pc.kind = shape == 0 ? mb::kP16x8 : mb::kP8x16;
        local = mc[0];
        int32_t cost = 4 * lam;
        const std::span<const PartRect> rs = part_rects(pc.kind);
        for (size_t k = 0; k < 2; ++k) {
          const PartRect& q = rs[k];
          const Mv mvp = local.mvp(q.x, q.y, q.w, q.h, rr);
          Mv c[6] = {p8.parts[kCover[shape][k][0]].mv[0], p8.parts[kCover[shape][k][1]].mv[0],
                     best.mv};
          int nc = 3;
          if (rr == 0) nc += field_candidates(0, c + 3);
          const MeResult m =
              me_part(0, rr, 4 * q.x, 4 * q.y, 4 * q.w, 4 * q.h, mvp, std::span<const Mv>(c, nc));
          cost += m.cost;
          pc.parts[k].mv[0] = m.mv;
          pc.parts[k].ref[0] = rr;
          pc.parts[k].ref[1] = -1;
          mark(local, q, rr, m.mv);
        }
        if (have_part ? cost < part_cost : cost < T) {
          have_part = true;
          part = pc;
          part_cost = cost;
        }
      }
    }
    me_quick = false;
    // The looser bound T lets a partition into the trials, but it replaces the choice only if it
    // beats the 16x16 cost itself.
    if (have_part && part_cost < S) {
      choice = part;
      S = part_cost;
    }
  }
  // Clamped because a negative cost would turn into a huge unsigned number.
  cost_sum += static_cast<uint64_t>(std::max(S, 0));

  const bool try_intra =
      an.intra_in_inter && static_cast<int64_t>(an.intra_in_inter_lambdas) * lam < S;
  if (an.intra_in_inter && an.rd_level == 0 && try_intra) {
    // Without trials, intra has to meet a limit scaled from the inter cost: S = 800 with a ratio
    // of 20 gives 640. The ratio is raised to at least 1 to avoid a division by zero. A true
    // return means that intra was taken and r is filled.
    if (encode_intra_mb_kinds(r, true, int64_t{S} * 16 / std::max(1u, an.p_intra_ratio), 7)) return;
  }
  const bool is_skip_like = [&] {
    return choice.kind == mb::kP16x16 && choice.parts[0].ref[0] == 0 &&
           choice.parts[0].mv[0] == skip;
  }();
  if (an.rd_level != 0 && (!an.rd_only_costly || try_intra)) {
    rd::RdBest keeper;
    // finalize_choice overwrites the motion cells, so each candidate starts again from this copy.
    const mb::MotionCache saved[2] = {mc[0], mc[1]};
    if (skip_ok && (!an.static_skip || static_cast<float>(skip_sad) <
                                           0.625f * std::exp2(static_cast<float>(mb_qp) / 6.0f) *
                                               an.skip_rd_sad_scale)) {
      mc_part_list(0, 0, skip, 0, 0, 16, 16);
      // A skip has no residual, so levels left by earlier trials are cleared before the keeper
      // looks at this state.
      std::memset(&coefs, 0, sizeof coefs);
      keeper.offer(*this, p_skip_record(skip));
    }
    // The partition is tried even if it lost to 16x16 on motion cost, as long as it was within T.
    const PartChoice* inter[2] = {&choice16, have_part ? &part : nullptr};
    for (const PartChoice* c : inter) {
      if (c == nullptr) continue;
      mc[0] = saved[0];
      mc[1] = saved[1];
      mc_choice(*c);
      const bool t8 = choose_t8(true);
      const uint8_t cbp = code_inter_residual(t8);
      const bool skip16 = c == &choice16 && c->parts[0].ref[0] == 0 && c->parts[0].mv[0] == skip;
      // A 16x16 candidate with the skip motion and no coefficients is just a skip. It is offered
      // only if the keeper has nothing yet, and otherwise dropped as a repeat.
      if (cbp == 0 && skip16) {
        if (keeper.empty()) keeper.offer(*this, p_skip_record(skip));
        continue;
      }
      MbRecord cand = r;
      finalize_choice(*c, cand);
      set_residual(cand, cbp, t8);
      keeper.offer(*this, cand);
    }
    if (try_intra) offer_intra_in_inter(keeper, r, saved, int64_t{an.intra_offer_ratio} * S / 16);
    keeper.apply(*this, r);
    return;
  }
  // The searches and trials above may have left something else in rec, so the winner is predicted
  // again before its residual is coded.
  mc_choice(choice);
  const bool t8 = choose_t8(true);
  const uint8_t cbp = code_inter_residual(t8);
  // This has to come before finalize_choice: a skip sends no vector difference, and it is cheaper
  // than a 16x16 partition with the same motion.
  if (cbp == 0 && is_skip_like) {
    std::memset(&coefs, 0, sizeof coefs);
    r = p_skip_record(skip);
    return;
  }
  finalize_choice(choice, r);
  set_residual(r, cbp, t8);
}

// Codes motion without any residual, for a macroblock whose source equals that of the reference.
// It also adds to fast_skip_count, although the record is not a skip kind.
void FrameEnc::commit_static(const PartChoice& c, MbRecord& r) {
  mc_choice(c);
  finalize_choice(c, r);
  set_residual(r, 0, false);
  std::memset(&coefs, 0, sizeof coefs);
  fast_skip_count += 1;
}

// Predicts, codes and offers one inter candidate, working on a copy so that base stays usable for
// the next. The caller restores the motion cells first, since finalize_choice changes them.
void FrameEnc::offer_inter(rd::RdBest& keeper, const PartChoice& c, const MbRecord& base) {
  mc_choice(c);
  const bool t8 = choose_t8(true);
  const uint8_t cbp = code_inter_residual(t8);
  MbRecord cand = base;
  finalize_choice(c, cand);
  set_residual(cand, cbp, t8);
  keeper.offer(*this, cand);
}

// Undoes the motion cells of the last inter candidate before the intra kinds are tried.
void FrameEnc::offer_intra_in_inter(rd::RdBest& keeper, MbRecord& r, const mb::MotionCache saved[2],
                                    int64_t bound) {
  mc[0] = saved[0];
  mc[1] = saved[1];
  offer_intra_kinds(keeper, r, true, bound);
}

// Predicts one partition into rec; position and size are luma samples inside the macroblock. One
// list goes straight to mc_part_list, while two are predicted separately and averaged with
// rounding up. A partition with neither list is a broken decision, so the process stops.
void FrameEnc::mc_bi(const PartPred& p, int x, int y, int w, int h) {
  const bool l0 = p.ref[0] >= 0, l1 = p.ref[1] >= 0;
  if (!l0 && !l1) {
    std::fprintf(stderr, "video-encoder: a partition predicted from neither list\n");
    std::abort();
  }
  if (!l1) return mc_part_list(0, p.ref[0], p.mv[0], x, y, w, h);
  if (!l0) return mc_part_list(1, p.ref[1], p.mv[1], x, y, w, h);
  frame::Frame& f0 = *refs[0].at(static_cast<size_t>(p.ref[0]))->frame;
  frame::Frame& f1 = *refs[1].at(static_cast<size_t>(p.ref[1]))->frame;
  alignas(16) uint8_t b0[256], b1[256];
  // The result is read through the view's own pointer and stride, which need not be those of b0.
  const LumaView v0 = luma_pred(f0, 16 * mb_x + x, 16 * mb_y + y, p.mv[0], w, h, b0);
  const LumaView v1 = luma_pred(f1, 16 * mb_x + x, 16 * mb_y + y, p.mv[1], w, h, b1);
  const dsp::Kernels& k = dsp::kernels();
  k.avg(&rec[rec_luma(x, y)], kRecLumaStride, v0.p, v0.stride, v1.p, v1.stride,
        static_cast<size_t>(w), static_cast<size_t>(h));
  if (w < 2 || h < 2) return;
  for (int pl = 0; pl < 2; ++pl) {
    alignas(16) uint8_t c0[64], c1[64];
    const frame::Plane* planes[2] = {pl == 0 ? &f0.u : &f0.v, pl == 0 ? &f1.u : &f1.v};
    uint8_t* outs[2] = {c0, c1};
    for (int l = 0; l < 2; ++l) {
      const Mv mv = p.mv[l];
      // A quarter luma sample is an eighth of a chroma sample, so the low 3 bits are the fraction
      // and the rest whole samples. For -3 the shift gives -1 and the mask 5, and -8 + 5 is -3
      // again.
      const int cx = 8 * mb_x + x / 2 + (mv.x >> 3), cy = 8 * mb_y + y / 2 + (mv.y >> 3);
      dsp::mc::chroma_pred(planes[l]->at(cx, cy), planes[l]->stride, mv.x & 7, mv.y & 7, outs[l], 8,
                           w / 2, h / 2);
    }
    k.avg(&rec[rec_chroma(pl, x / 2, y / 2)], kRecChromaStride, c0, 8, c1, 8,
          static_cast<size_t>(w / 2), static_cast<size_t>(h / 2));
  }
}

}  // namespace video_encoder::enc
