// The B macroblock decision: spatial direct prediction, the B skip tests, list 0, list 1 and
// bi-predictive 16x16 and 16x8/8x16 candidates, intra, and the rate-distortion trials.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/kernels.h"
#include "enc/picture_coder.h"
#include "enc/rd.h"
#include "refpic.h"

namespace video_encoder::enc {

// Derives the spatial direct references and vectors from the neighbours by the H.264 rule, without
// sending any motion. Both skip and direct macroblocks depend on it, and the decoder derives the
// same values, so each step has to stay exact.
DirectPred FrameEnc::direct_spatial() {
  DirectPred d;
  const int a = mb::MotionCache::cell(-1, 0), b = mb::MotionCache::cell(0, -1);
  int c = mb::MotionCache::cell(4, -1);
  for (int l = 0; l < 2; ++l) {
    // If the top right neighbour is unavailable, the top left one takes its place. The cell is set
    // back at the end of the loop so that list 1 makes its own test.
    if (mc[l].ref[c] == mb::kRefUnavailable) c = mb::MotionCache::cell(-1, -1);
    int best = -1;
    for (int cell : {a, b, c}) {
      const int8_t r = mc[l].ref[cell];
      // Takes the smallest reference in use among the three neighbours; negative values mark a
      // list that is not used.
      if (r >= 0 && (best < 0 || r < best)) best = r;
    }
    d.ref[l] = static_cast<int8_t>(best);
    c = mb::MotionCache::cell(4, -1);
  }
  // With no reference from any neighbour, the rule is reference 0 in both lists with zero vectors.
  // At least one list is therefore in use on return.
  if (d.ref[0] < 0 && d.ref[1] < 0) {
    d.ref = {0, 0};
    return d;
  }
  bool nonzero = false;
  for (int l = 0; l < 2; ++l) {
    if (d.ref[l] < 0) continue;
    const Mv v = mc[l].mvp(0, 0, 4, 4, d.ref[l]);
    d.mv[l].fill(v);
    nonzero |= !(v == Mv{});
  }
  // The co-located test can only turn vectors to zero, so it is left out when they are all zero
  // already.
  if (nonzero) {
    const refpic::ColocatedMb& col = refs[1].at(0)->colocated.at(static_cast<size_t>(mb_index));
    for (int k = 0; k < 4; ++k) {
      // A quadrant counts as still if the co-located block used reference 0 and moved by at most
      // one quarter sample each way. Its vector is then zeroed in each list that uses reference 0.
      if (col.ref_idx[k] != 0 || std::abs(col.mv[k].x) > 1 || std::abs(col.mv[k].y) > 1) continue;
      for (int l = 0; l < 2; ++l) {
        if (d.ref[l] == 0) d.mv[l][k] = Mv{};
      }
    }
  }
  return d;
}

// Four equal vectors per list allow a single 16x16 prediction; otherwise each 8x8 quadrant is
// predicted on its own.
void FrameEnc::mc_direct(const DirectPred& d) {
  auto uniform = [](const std::array<Mv, 4>& v) {
    return v[1] == v[0] && v[2] == v[0] && v[3] == v[0];
  };
  PartPred p;
  p.ref[0] = d.ref[0];
  p.ref[1] = d.ref[1];
  if (uniform(d.mv[0]) && uniform(d.mv[1])) {
    p.mv[0] = d.mv[0][0];
    p.mv[1] = d.mv[1][0];
    mc_bi(p, 0, 0, 16, 16);
    return;
  }
  for (int k = 0; k < 4; ++k) {
    p.mv[0] = d.mv[0][k];
    p.mv[1] = d.mv[1][k];
    mc_bi(p, 8 * (k % 2), 8 * (k / 2), 8, 8);
  }
}

// Puts the direct prediction in rec. The first call for a macroblock computes and stores it, and
// later calls copy it back after a trial has changed rec. While the cache is set d is ignored, so
// encode_b_mb has to clear direct_cached for each macroblock.
void FrameEnc::direct_pred(const DirectPred& d) {
  uint8_t* store = direct_store.data();
  if (!direct_cached) {
    mc_direct(d);
    for (int y = 0; y < 16; ++y) std::memcpy(store + 16 * y, &rec[rec_luma(0, y)], 16);
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < 8; ++y) {
        // The store holds 256 luma bytes, then 64 for each chroma plane, so the second plane
        // starts at 320.
        std::memcpy(store + 256 + 64 * p + 8 * y, &rec[rec_chroma(p, 0, y)], 8);
      }
    }
    direct_cached = true;
    return;
  }
  for (int y = 0; y < 16; ++y) std::memcpy(&rec[rec_luma(0, y)], store + 16 * y, 16);
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < 8; ++y) {
      std::memcpy(&rec[rec_chroma(p, 0, y)], store + 256 + 64 * p + 8 * y, 8);
    }
  }
}

void FrameEnc::store_direct(MbRecord& r, const DirectPred& d) const {
  for (int l = 0; l < 2; ++l) {
    r.ref[l].fill(d.ref[l]);
    for (int b = 0; b < 16; ++b) {
      // Maps a 4x4 block to its quadrant: block 10 gives 1 * 2 + 2 / 2 = 3.
      const int k = (b / 8) * 2 + (b % 4) / 2;
      // An unused list gets zero vectors, so that comparisons of whole records see one fixed
      // value.
      r.mv[l][b] = d.ref[l] >= 0 ? d.mv[l][k] : Mv{};
    }
  }
}

// Measures luma only, on whatever rec holds now, so the prediction to be judged has to be written
// just before.
uint32_t FrameEnc::satd_fdec() const {
  const dsp::Kernels& k = dsp::kernels();
  const uint8_t* s = src->y.at(16 * mb_x, 16 * mb_y);
  const size_t ss = src->y.stride;
  return k.satd(s, ss, &rec[rec_luma(0, 0)], kRecLumaStride, 16, 16);
}

// Makes the copy that early_skip put off. The mark is cleared first, so repeated calls do nothing;
// a second copy would wipe out samples that deblock_mb has filtered since.
void FrameEnc::materialize_mb(int index) {
  if (!defer_skip || skip_marks == nullptr) return;
  uint8_t& mark = (*skip_marks)[static_cast<size_t>(index)];
  if (mark == 0) return;
  mark = 0;
  const int x = 16 * (index % mb_width), y = 16 * (index / mb_width);
  const uint8_t lists = (*skip_lists)[static_cast<size_t>(index)];
  if (lists == 1) {
    copy_mb(*recon, *refs[0][0]->frame, x, y);
  } else if (lists == 2) {
    copy_mb(*recon, *refs[1][0]->frame, x, y);
  } else {
    avg_mb(*recon, *refs[0][0]->frame, *refs[1][0]->frame, x, y);
  }
}

// Decides one B macroblock: direct skips and static references first, then 16x16 in each list and
// both, partitions, and intra. The winner comes either from rate-distortion trials or from the
// estimated costs, and is then predicted and coded.
void FrameEnc::encode_b_mb(MbRecord& r) {
  const int32_t lam = static_cast<int32_t>(lambda);
  const DirectPred direct = direct_spatial();
  direct_cached = false;
  bool direct_ok = true;
  for (int l = 0; l < 2; ++l) {
    if (direct.ref[l] < 0) continue;
    // Only the lists in use count; a vector outside the window rules out direct prediction for the
    // whole decision.
    for (const Mv& v : direct.mv[l]) direct_ok = direct_ok && in_window(v);
  }
  auto make_bskip = [&](MbRecord& out) {
    out = MbRecord::fresh(slice_id, mb_qp);
    out.kind = mb::kBSkip;
    store_direct(out, direct);
  };
  if (direct_ok) direct_pred(direct);
  // Static skip.
  if (direct_ok && an.early_skip) {
    bool zero = true;
    for (int l = 0; l < 2; ++l) {
      if (direct.ref[l] > 0) zero = false;
      for (const Mv& v : direct.mv[l]) zero = zero && v == Mv{};
    }
    if (zero) {
      bool same = true;
      for (int l = 0; l < 2 && same; ++l) {
        // Both sources have to match if both lists are used, since the prediction is their
        // average. rec already holds that prediction, so nothing more is copied.
        if (direct.ref[l] >= 0) same = src_diff_vs(*refs[l][0], 0) == 0;
      }
      if (same) {
        make_bskip(r);
        std::memset(&coefs, 0, sizeof coefs);
        fast_skip_count += 1;
        return;
      }
    }
  }
  // Skip test: a direct prediction that leaves nothing to code.
  if (direct_ok && an.static_skip) {
    const uint32_t sad = dsp::kernels().sad(src->y.at(16 * mb_x, 16 * mb_y), src->y.stride,
                                            &rec[rec_luma(0, 0)], kRecLumaStride, 16, 16);
    // The same QP scaling as for P: at QP 24 the bound is 10 times the factor.
    const float bound =
        0.625f * std::exp2(static_cast<float>(mb_qp) / 6.0f) * an.b_direct_sad_factor;
    if (static_cast<float>(sad) < bound) {
      if (encode_inter_luma4(mb_qp).cbp == 0 && encode_chroma(mb_qp, false) == 0) {
        make_bskip(r);
        return;
      }
      // The failed trial may have changed rec, so the stored prediction is put back.
      direct_pred(direct);
    }
  }
  // Static reference.
  if (an.b_static_skip) {
    for (int l = 0; l < 2; ++l) {
      // List 0 is tested first and wins if both lists are static.
      if (src_diff_vs(*refs[l][0], 0) != 0) continue;
      PartChoice c;
      c.kind = l == 0 ? mb::kB16x16L0 : mb::kB16x16L1;
      c.parts[0].ref[l] = 0;
      c.parts[0].ref[1 - l] = -1;
      commit_static(c, r);
      return;
    }
  }
  load_neighbour_pixels();
  // Left at the maximum if direct is not allowed, so that any searched candidate beats it.
  int32_t direct_cost = INT32_MAX;
  if (direct_ok) {
    direct_pred(direct);
    direct_cost = static_cast<int32_t>(satd_fdec()) + lam;
  }
  // 16x16 searches in reference 0 of each list.
  Mv mvp[2];
  MeResult m16[2];
  for (int l = 0; l < 2; ++l) {
    mvp[l] = mc[l].mvp(0, 0, 4, 4, 0);
    // Takes up to one direct vector, three field candidates and three neighbours, so 7 of the 8
    // places.
    Mv cands[8];
    int n = 0;
    if (direct.ref[l] >= 0) cands[n++] = direct.mv[l][0];
    n += field_candidates(l, cands + n);
    for (int cell : {mb::MotionCache::cell(-1, 0), mb::MotionCache::cell(0, -1),
                     mb::MotionCache::cell(4, -1)}) {
      if (mc[l].ref[cell] >= 0) cands[n++] = mc[l].mv[cell];
    }
    m16[l] = me_part(l, 0, 0, 0, 16, 16, mvp[l], std::span<const Mv>(cands, n));
  }
  PartPred bi;
  bi.mv[0] = m16[0].mv;
  bi.mv[1] = m16[1].mv;
  bi.ref[0] = bi.ref[1] = 0;
  // satd_fdec reads rec, so the averaged prediction has to be there before the cost is taken.
  mc_bi(bi, 0, 0, 16, 16);
  // The two vectors come from separate searches and are not refined together. Both are paid for
  // here, plus 5 * lam for the type, against 3 * lam for one list.
  const int32_t bi_cost =
      static_cast<int32_t>(satd_fdec()) +
      lam * static_cast<int32_t>(mv_bits(m16[0].mv, mvp[0]) + mv_bits(m16[1].mv, mvp[1]) + 5);

  struct Cand {
    PartChoice choice;
    int32_t cost;
  };
  auto single = [](uint8_t kind, int l, Mv v) {
    PartChoice c;
    c.kind = kind;
    c.parts[0].ref[l] = 0;
    c.parts[0].ref[1 - l] = -1;
    c.parts[0].mv[l] = v;
    return c;
  };
  Cand c16[3] = {{single(mb::kB16x16L0, 0, m16[0].mv), m16[0].cost + 3 * lam},
                 {single(mb::kB16x16L1, 1, m16[1].mv), m16[1].cost + 3 * lam},
                 {PartChoice{{bi}, mb::kB16x16Bi}, bi_cost}};
  bool is_direct = true;
  int32_t best_cost = direct_cost;
  PartChoice choice;
  // The comparison is strict and direct starts as the best, so ties favour direct and then the
  // earlier entry.
  for (const Cand& c : c16) {
    if (c.cost < best_cost) {
      best_cost = c.cost;
      choice = c.choice;
      is_direct = false;
    }
  }
  // 16x8 and 8x16 partitions on reference 0 of each list.
  bool have_part = false;
  Cand part{};
  if (an.b_sub_partitions && best_cost > int64_t{an.sub_partition_lambdas} * lam) {
    // When wide trials follow, a partition may cost up to a quarter more and still be kept: 400
    // gives a bound of 500.
    const int32_t bound = best_cost + ((an.rd_level != 0 && an.b_rd_wide) ? best_cost / 4 : 0);
    me_quick = an.part_quick != 0;
    for (const uint8_t kind : {mb::kB16x8, mb::kB8x16}) {
      // Each shape starts from the real neighbours, not from the marks the other shape left.
      mb::MotionCache local[2] = {mc[0], mc[1]};
      PartChoice pc;
      pc.kind = kind;
      int32_t total = 6 * lam;
      const std::span<const PartRect> rs = part_rects(kind);
      for (size_t k = 0; k < 2; ++k) {
        const PartRect& q = rs[k];
        const int x = 4 * q.x, y = 4 * q.y, w = 4 * q.w, h = 4 * q.h;
        Mv pm[2];
        MeResult mr[2];
        for (int l = 0; l < 2; ++l) {
          pm[l] = local[l].mvp(q.x, q.y, q.w, q.h, 0);
          // Starts from the 16x16 vector of the same list. This array hides the partition choice
          // of the same name until the inner loop ends.
          Mv pc[4] = {m16[l].mv};
          const int npc = 1 + field_candidates(l, pc + 1);
          mr[l] = me_part(l, 0, x, y, w, h, pm[l], std::span<const Mv>(pc, npc));
        }
        alignas(16) uint8_t b0[256], b1[256], avg[256];
        const LumaView v0 =
            luma_pred(*refs[0][0]->frame, 16 * mb_x + x, 16 * mb_y + y, mr[0].mv, w, h, b0);
        const LumaView v1 =
            luma_pred(*refs[1][0]->frame, 16 * mb_x + x, 16 * mb_y + y, mr[1].mv, w, h, b1);
        const dsp::Kernels& kern = dsp::kernels();
        // The average goes to a local buffer, so comparing partitions does not disturb rec.
        kern.avg(avg, 16, v0.p, v0.stride, v1.p, v1.stride, static_cast<size_t>(w),
                 static_cast<size_t>(h));
        const uint8_t* s = src->y.at(16 * mb_x + x, 16 * mb_y + y);
        const uint32_t satd =
            kern.satd(s, src->y.stride, avg, 16, static_cast<size_t>(w), static_cast<size_t>(h));
        const int32_t bcost =
            static_cast<int32_t>(satd) +
            lam * static_cast<int32_t>(mv_bits(mr[0].mv, pm[0]) + mv_bits(mr[1].mv, pm[1]) + 1);
        PartPred& pp = pc.parts[k];
        // Picks list 0, list 1 or both for this partition by cost; on a tie list 0 stays, and one
        // list is preferred to two.
        int32_t c = mr[0].cost;
        pp.ref[0] = 0;
        pp.ref[1] = -1;
        pp.mv[0] = mr[0].mv;
        if (mr[1].cost < c) {
          c = mr[1].cost;
          // Reset first, so that no list 0 vector stays behind in a list 1 partition.
          pp = PartPred{};
          pp.ref[0] = -1;
          pp.ref[1] = 0;
          pp.mv[1] = mr[1].mv;
        }
        if (bcost < c) {
          c = bcost;
          pp.ref[0] = pp.ref[1] = 0;
          pp.mv[0] = mr[0].mv;
          pp.mv[1] = mr[1].mv;
        }
        total += c;
        // The second partition's predictor has to see the first one's motion, including which list
        // it left unused.
        for (int l = 0; l < 2; ++l) {
          for (int yy = q.y; yy < q.y + q.h; ++yy) {
            for (int xx = q.x; xx < q.x + q.w; ++xx) {
              const int cell = mb::MotionCache::cell(xx, yy);
              local[l].ref[cell] = pp.ref[l] >= 0 ? 0 : mb::kRefUnused;
              local[l].mv[cell] = pp.ref[l] >= 0 ? pp.mv[l] : Mv{};
            }
          }
        }
      }
      if (have_part ? total < part.cost : total < bound) {
        have_part = true;
        part = {pc, total};
      }
    }
    me_quick = false;
    // A partition that passed only the wider bound stays in part for the trials but does not
    // become the choice.
    if (have_part && part.cost < best_cost) {
      best_cost = part.cost;
      choice = part.choice;
      is_direct = false;
    }
  }
  cost_sum += static_cast<uint64_t>(std::max(best_cost, 0));
  const bool try_intra =
      an.intra_in_inter && static_cast<int64_t>(an.intra_in_inter_lambdas) * lam < best_cost;

  if (an.rd_level != 0 && an.b_rd_wide) {
    rd::RdBest keeper;
    const mb::MotionCache saved[2] = {mc[0], mc[1]};
    if (direct_ok) {
      direct_pred(direct);
      // The skip is offered with its coefficients cleared, as it carries none.
      std::memset(&coefs, 0, sizeof coefs);
      MbRecord s;
      make_bskip(s);
      keeper.offer(*this, s);
    }
    if (direct_cost != INT32_MAX && (!an.b_rd_best_only || is_direct)) {
      direct_pred(direct);
      const bool t8 = choose_t8(true);
      const uint8_t cbp = code_inter_residual(t8);
      // Direct without coefficients is the skip offered above, so it is not offered again.
      if (cbp != 0) {
        MbRecord dr = MbRecord::fresh(slice_id, mb_qp);
        dr.kind = mb::kBDirect;
        store_direct(dr, direct);
        set_residual(dr, cbp, t8);
        for (auto& m : mvd) m.fill(Mv{});
        keeper.offer(*this, dr);
      }
    }
    // These point at c16, choice and part, which all outlive the loop that uses them.
    std::vector<const PartChoice*> inter;
    if (an.b_rd_best_only) {
      if (!is_direct) inter.push_back(&choice);
    } else {
      const int32_t limit = best_cost + best_cost / 4;
      for (const Cand& c : c16) {
        if (c.cost <= limit) inter.push_back(&c.choice);
      }
      if (have_part && part.cost <= limit) inter.push_back(&part.choice);
    }
    for (const PartChoice* c : inter) {
      // offer_inter leaves its candidate's motion in the cells, and the next one has to predict
      // from the original neighbours.
      mc[0] = saved[0];
      mc[1] = saved[1];
      offer_inter(keeper, *c, r);
    }
    if (try_intra) {
      offer_intra_in_inter(keeper, r, saved, int64_t{an.intra_offer_ratio} * best_cost / 16);
    }
    keeper.apply(*this, r);
    return;
  }
  if (try_intra &&
      encode_intra_mb_kinds(r, true, int64_t{best_cost} * 16 / std::max(1u, an.b_intra_ratio), 7)) {
    return;
  }
  // The bi-predictive test and the intra attempt may have replaced rec, so the winner is predicted
  // again.
  if (is_direct) {
    direct_pred(direct);
  } else {
    mc_choice(choice);
  }
  const bool t8 = choose_t8(true);
  const uint8_t cbp = code_inter_residual(t8);
  if (is_direct) {
    r = MbRecord::fresh(slice_id, mb_qp);
    // The same motion becomes a skip or a direct macroblock, depending only on whether any
    // coefficient is left.
    r.kind = cbp != 0 ? mb::kBDirect : mb::kBSkip;
    store_direct(r, direct);
    // Direct and skip send no vector differences, so values left by earlier candidates are
    // cleared.
    for (auto& m : mvd) m.fill(Mv{});
    if (cbp == 0) std::memset(&coefs, 0, sizeof coefs);
  } else {
    finalize_choice(choice, r);
  }
  set_residual(r, cbp, t8);
}

}  // namespace video_encoder::enc
