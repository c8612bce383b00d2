// Frame-type decisions (IDRs, scene cuts, adaptive B runs with a pyramid reference) and picture
// submission with its reference bookkeeping (frame_num, POC, marking, list modification).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "encoder/encoder.h"

namespace video_encoder::encoder {
namespace {

// Number of past analyses kept for la_field. A reference further back than the history yields no
// motion hints.
constexpr size_t kHistory = 64;

// Rounded half away from zero; not-a-number gives 0, values beyond int32 saturate.
int32_t round_qp(float qp) {
  // The test comes first because comparisons with not-a-number are false and would let it reach
  // the cast. The limits are compared as double, which holds both int32 bounds exactly.
  if (std::isnan(qp)) return 0;
  const double r = std::round(static_cast<double>(qp));
  if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace

// Finds the most frequent nonzero vector by sorting packed keys and measuring runs of equal ones.
// It must occur at least 8 times and in at least 1/64 of the field, zero vectors counted in the
// field size: a field of 8160 needs 127. An empty field gives no result.
std::optional<Mv> dominant_motion(const std::vector<Mv>& field) {
  std::vector<uint32_t> keys;
  keys.reserve(field.size());
  for (const Mv& m : field) {
    if (m == Mv{}) continue;
    // Both halves go through uint16_t so that a negative y does not spill its sign bits into x;
    // the return statement unpacks them the same way.
    keys.push_back((static_cast<uint32_t>(static_cast<uint16_t>(m.x)) << 16) |
                   static_cast<uint16_t>(m.y));
  }
  std::sort(keys.begin(), keys.end());
  size_t best_count = 0;
  uint32_t best = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    // On a tie the run that sorts first stays, which makes the choice repeatable.
    if (j - i > best_count) {
      best_count = j - i;
      best = keys[i];
    }
    i = j;
  }
  if (best_count < std::max<size_t>(8, field.size() / 64)) return std::nullopt;
  return Mv{static_cast<int16_t>(best >> 16), static_cast<int16_t>(best & 0xFFFF)};
}

// Waits for the lookahead results of positions 0 to i and stores them in the queue entries, so
// later calls return at once. The result may be null, and callers treat that as no information.
std::shared_ptr<const lookahead::FrameAnalysis> Encoder::analysis_of(size_t i) {
  if (i >= pending_.size()) fatal("queue position out of range");
  // Results are taken in input order, so that each picture's change stamps follow from those
  // of the picture before it.
  for (size_t k = 0; k <= i; ++k) {
    Pending& p = pending_[k];
    if (p.analysis_done) continue;
    p.analysis_done = true;
    LookaheadResult r;
    if (p.analysis_rx) {
      try {
        r = p.analysis_rx->get();
      } catch (const std::future_error&) {
        // A job that ended without delivering a result counts as an empty analysis instead of
        // stopping the encoder.
        r = LookaheadResult{};
      }
      p.analysis_rx.reset();
    }
    p.analysis = std::move(r.analysis);
    if (r.b_costs) p.b_costs = r.b_costs;
    if (stamped_ && !r.changed.empty()) resolve_stamps(*p.picture, *stamped_, r.changed);
    // Moves on even when this picture had no result, so the next one is stamped against its direct
    // predecessor.
    stamped_ = p.picture;
  }
  return pending_[i].analysis;
}

// A missing analysis gives default costs, so callers need no null test of their own.
Costs Encoder::costs_of(size_t i) {
  const auto a = analysis_of(i);
  if (!a) return {};
  return {a->inter_sum, a->intra_sum, a->intra_share};
}

std::vector<float> Encoder::aq_of(size_t i) {
  const auto a = analysis_of(i);
  return a ? a->qp_offsets : std::vector<float>{};
}

// Counts in input order from the latest IDR: with keyint 250 and an IDR at 0, picture 250 is the
// first to return true.
bool Encoder::beyond_keyint(const Pending& p) const {
  return p.index - idr_index_ >= config_->keyint;
}

// A cut needs both a high inter cost and many intra blocks. With an intra sum of 1000, an inter
// sum of 850 and an intra share of 0.7 pass. A zero intra sum never counts as a cut.
bool Encoder::scene_cut(size_t i) {
  const auto a = analysis_of(i);
  if (!a) return false;
  return a->intra_sum != 0 && static_cast<double>(a->inter_sum) > 0.8 * a->intra_sum &&
         a->intra_share > 0.6f;
}

// The order matters: forced and overdue IDRs are settled from the queue entry, and scene_cut,
// which may wait for the lookahead, comes last. Below min_keyint a scene cut is ignored, but a
// forced IDR is not.
bool Encoder::needs_idr(size_t i) {
  if (i >= pending_.size()) fatal("queue position out of range");
  const Pending& p = pending_[i];
  if (!idr_seen_ || p.force_idr) return true;
  const uint64_t d = p.index - idr_index_;
  if (d >= config_->keyint) return true;
  if (config_->scenecut == 0 || d < config_->min_keyint) return false;
  return scene_cut(i);
}

// Collects the analyses from position a through the lookahead window, stopping before the next
// known IDR because nothing refers across it. A missing analysis, or fewer than two in total,
// gives no tree.
std::optional<TreeSpec> Encoder::mbtree_for(size_t a) {
  if (config_->mbtree == 0) return std::nullopt;
  const size_t end = std::min(pending_.size(), a + config_->rc_lookahead + 1);
  TreeSpec spec;
  for (size_t c = a; c < end; ++c) {
    // Position a itself is exempt, since it may be the forced IDR for which the tree is built.
    if (c > a && (pending_[c].force_idr || beyond_keyint(pending_[c]))) break;
    auto an = analysis_of(c);
    if (!an) return std::nullopt;
    spec.analyses.push_back(std::move(an));
  }
  if (spec.analyses.size() < 2) return std::nullopt;
  // A qcomp of 0.6 gives strength 2, and a qcomp of 1 gives 0.
  spec.strength = 5.0f * (1.0f - config_->qcomp);
  return spec;
}

// Must run while the analysis is still in the queue entry and before the picture is submitted,
// because submit_frame looks it up through la_field.
void Encoder::remember(const Pending& p) {
  if (!p.analysis) return;
  history_.emplace_back(p.index, p.analysis);
  while (history_.size() > kHistory) history_.pop_front();
}

// Estimates the motion between two pictures by summing the lookahead vectors of the pictures after
// the earlier one up to the later one. The sum is taken at a fixed block position and does not
// follow the motion. One picture without vectors makes the field empty.
std::vector<Mv> Encoder::la_field(uint64_t a, uint64_t b) const {
  if (a == b) return {};
  const uint64_t lo = std::min(a, b), hi = std::max(a, b);
  std::vector<const lookahead::FrameAnalysis*> span;
  for (uint64_t i = lo + 1; i <= hi; ++i) {
    const lookahead::FrameAnalysis* found = nullptr;
    for (const auto& [index, an] : history_) {
      if (index == i) found = an.get();
    }
    if (found == nullptr || found->mvs.empty()) return {};
    span.push_back(found);
  }
  const size_t cols = params_->mb_width, rows = params_->mb_height;
  // The sign follows the direction. For a reference three pictures back with x = 2 in each
  // analysis the result is 6 x 8 = 48; for a reference ahead it is -48.
  const int scale = b < a ? 8 : -8;
  std::vector<Mv> out(cols * rows);
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < cols; ++x) {
      int64_t sx = 0, sy = 0;
      for (const lookahead::FrameAnalysis* an : span) {
        // Repeats the last row or column when the analysis grid is smaller than the macroblock
        // grid.
        const size_t bx = std::min<size_t>(x, an->cols - 1), by = std::min<size_t>(y, an->rows - 1);
        const lookahead::Mv m = an->mvs[by * an->cols + bx];
        sx += m.x;
        sy += m.y;
      }
      // Summed in 64 bits and clamped before the cast, so long spans cannot wrap in int16.
      out[y * cols + x] = Mv{static_cast<int16_t>(std::clamp<int64_t>(sx * scale, -8000, 8000)),
                             static_cast<int16_t>(std::clamp<int64_t>(sy * scale, -8000, 8000))};
    }
  }
  return out;
}

// The first call fills in b_costs and checks the position. Two zeros mean not measured, and
// dispatch then leaves the length of the B run alone.
std::pair<uint64_t, uint64_t> Encoder::b_costs_of(size_t i) {
  analysis_of(i);
  const Pending& p = pending_[i];
  // The lookahead job measures them whenever two pictures came before this one.
  return p.b_costs ? *p.b_costs : std::make_pair(uint64_t{0}, uint64_t{0});
}

// Drains the queue in steps, each one either an IDR alone or a group of B pictures closed by a P
// anchor. Without flush it returns when too few pictures are waiting, so that decisions have
// lookahead. Within a group the anchor is submitted first, then the pyramid reference, then the
// other B pictures.
void Encoder::dispatch(bool flush, std::vector<Packet>* out) {
  const config::EncoderConfig& c = *config_;
  const uint64_t mb_count = params_->mb_width * params_->mb_height;
  while (!pending_.empty()) {
    if (!flush && pending_.size() < min_pending_) return;
    if (needs_idr(0)) {
      const Costs costs = costs_of(0);
      // Set before the calls below, because beyond_keyint and the picture order counts measure
      // from the new IDR.
      idr_index_ = pending_[0].index;
      const bool first = !idr_seen_;
      idr_seen_ = true;
      std::optional<TreeSpec> tree = mbtree_for(0);
      std::vector<float> aq = aq_of(0);
      double sum = 0;
      size_t n = 0;
      for (size_t i = 1; i < std::min<size_t>(pending_.size(), kIdrSpan); ++i) {
        if (pending_[i].force_idr || beyond_keyint(pending_[i])) break;
        sum += static_cast<double>(costs_of(i).inter);
        n += 1;
      }
      // Mean inter cost of the pictures that follow, up to the next known IDR; submit_anchor hands
      // it to the rate control.
      future_inter_cost_ = n > 0 ? sum / static_cast<double>(n) : 0.0;
      remember(pending_[0]);
      Pending p = std::move(pending_.front());
      pending_.pop_front();
      submit_anchor(std::move(p), true, costs, first, std::move(tree), std::move(aq), out);
      continue;
    }
    // Largest group: the B pictures plus the anchor that closes them.
    size_t g = c.bframes + 1;
    if (!flush && pending_.size() < std::max<uint64_t>(g, min_pending_)) return;
    g = std::min(pending_.size(), g);
    for (size_t i = 1; i < g; ++i) {
      const Pending& p = pending_[i];
      const bool cut = !idr_seen_ || p.force_idr || beyond_keyint(p) ||
                       (c.scenecut != 0 && p.index - idr_index_ >= c.min_keyint && scene_cut(i));
      if (cut) {
        // Position i will start with an IDR, so the group ends before it and its last picture
        // becomes the P anchor. No B picture then needs a reference beyond the IDR.
        g = i;
        break;
      }
    }
    if (g >= 2) {
      const auto a0 = analysis_of(0), a1 = analysis_of(1);
      if (a0 && a1) {
        const auto [h, t] = b_costs_of(1);
        if (h != 0 && t != 0) {
          // Weighs the measured cost of using a B picture against coding both pictures as P. If
          // the B side is dearer, the group shrinks to a single P.
          if (c.b_bias * static_cast<double>(t) + static_cast<double>(h) >
              static_cast<double>(a0->inter_sum + a1->inter_sum)) {
            g = 1;
          } else if (g > 2) {
            double sum = static_cast<double>(h);
            size_t k = 2;
            for (; k < g; ++k) {
              const auto ak = analysis_of(k);
              if (!ak) break;
              sum += static_cast<double>(ak->inter_sum);
              // The allowance per macroblock falls as the run grows: 250 at k = 2, 200 at k = 3,
              // 50 at k = 6, and 30 from k = 7 on. The sum keeps growing, so long runs survive in
              // quiet scenes. k starts at 2, so one B picture remains in any case.
              const double budget = c.b_budget *
                                    std::max(300.0 - 50.0 * static_cast<double>(k - 1), 30.0) *
                                    static_cast<double>(mb_count);
              if (sum > budget || ak->intra_share > 1.0f / 3.0f) break;
            }
            g = k;
          }
        }
      }
    }
    // Costs, offsets and the tree are read by queue position, so they must be gathered before the
    // group is taken out of the queue.
    std::vector<Costs> costs(g);
    std::vector<std::vector<float>> aq(g);
    for (size_t j = 0; j < g; ++j) {
      costs[j] = costs_of(j);
      aq[j] = aq_of(j);
    }
    std::optional<TreeSpec> tree = mbtree_for(g - 1);
    for (size_t j = 0; j < g; ++j) remember(pending_[j]);
    std::vector<Pending> group;
    for (size_t j = 0; j < g; ++j) {
      group.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    const size_t nb = g - 1;
    const bool pyramid = nb >= 2;
    // The decoder keeps num_ref_frames pictures: after the anchor (and the pyramid reference)
    // enter, only that many minus one (two) older anchors are still there for the B pictures.
    const size_t kept = params_->num_ref_frames > (pyramid ? 2u : 1u)
                            ? params_->num_ref_frames - (pyramid ? 2u : 1u)
                            : 1u;
    // Copied before the anchor is submitted, which pushes itself to the front of anchor_refs_. The
    // list thus holds past pictures only.
    std::vector<std::shared_ptr<refpic::RefPic>> blist;
    for (size_t i = 0; i < anchor_refs_.size() && i < c.refs && i < kept; ++i) {
      blist.push_back(anchor_refs_[i]);
    }
    // The B pictures are priced between the QPs of the anchors around them; submit_anchor
    // overwrites this value, so it is saved first.
    const float qa = last_anchor_qp_;
    const bool prev_idr = last_anchor_idr_;
    const std::shared_ptr<refpic::RefPic> anchor =
        submit_anchor(std::move(group[nb]), false, costs[nb], false, std::move(tree), aq[nb], out);
    const float qb = last_anchor_qp_;
    // The middle B picture becomes the reference: index 1 for two or three B pictures.
    const size_t m = nb / 2;
    std::shared_ptr<refpic::RefPic> bref;
    if (pyramid) {
      const ratecontrol::FrameQp d = rc_->b_qp(prev_idr, costs[m].inter, qa, qb);
      // The reference gets the mean of the B QP and the anchor QP, because its errors carry into
      // the pictures around it: 30 and 26 give 28.
      bref = submit_frame(std::move(group[m]), headers::kSliceB, blist, {anchor},
                          (d.qp + qb) / 2.0f, true, d, std::nullopt, aq[m], out);
      // frame_num advances after a reference picture. The remaining B pictures are not references,
      // so they share the new value.
      frame_num_ = (frame_num_ + 1) % (1u << params_->log2_max_frame_num);
      bref_ = bref;
    }
    // Pictures before the middle use it as their future reference, those after it as their nearest
    // past one.
    for (size_t j = 0; j < nb; ++j) {
      if (pyramid && j == m) continue;
      std::vector<std::shared_ptr<refpic::RefPic>> l0 = blist, l1 = {anchor};
      if (pyramid && j < m) {
        l1 = {bref};
      } else if (pyramid) {
        l0.insert(l0.begin(), bref);
      }
      const ratecontrol::FrameQp d = rc_->b_qp(prev_idr, costs[j].inter, qa, qb);
      submit_frame(std::move(group[j]), headers::kSliceB, std::move(l0), std::move(l1), d.qp, false,
                   d, std::nullopt, aq[j], out);
    }
  }
}

// Submits an IDR or P picture and updates the reference state around it. The reference list is
// taken before the new picture joins anchor_refs_, and frame_num moves on after the submission, so
// the picture carries the old value.
std::shared_ptr<refpic::RefPic> Encoder::submit_anchor(Pending p, bool idr, Costs costs, bool first,
                                                       std::optional<TreeSpec> tree,
                                                       std::vector<float> aq,
                                                       std::vector<Packet>* out) {
  const config::EncoderConfig& c = *config_;
  const uint32_t max_frame_num = 1u << params_->log2_max_frame_num;
  if (idr) {
    frame_num_ = 0;
    anchor_refs_.clear();
  }
  const uint8_t type = idr ? headers::kSliceI : headers::kSliceP;
  const ratecontrol::FrameQp d =
      rc_->anchor_qp(type, costs.inter, costs.intra, first, future_inter_cost_);
  last_anchor_qp_ = d.qp;
  last_anchor_idr_ = idr;
  std::vector<std::shared_ptr<refpic::RefPic>> l0;
  for (size_t i = 0; i < anchor_refs_.size() && i < c.refs; ++i) l0.push_back(anchor_refs_[i]);
  if (idr) {
    // An IDR empties the decoder's reference store, so the pyramid reference needs no removal
    // command.
    bref_.reset();
  } else if (bref_) {
    const std::shared_ptr<refpic::RefPic> b = std::move(bref_);
    bref_.reset();
    // Tells the decoder to drop the previous group's pyramid reference, counted as a frame_num
    // distance minus one. Current 5 and target 4 give 0; after a wrap with a maximum of 16,
    // current 0 and target 15 also give 0.
    mmco_ops_ = {{1u, (frame_num_ + max_frame_num - static_cast<uint32_t>(b->frame_num) - 1) %
                          max_frame_num}};
    list_mods_.clear();
    // The default list would still contain the pyramid reference, so the anchors are named one by
    // one, each as a distance from the one before. At frame_num 6, anchors 4 and 2 both give
    // operation 0 with value 1.
    int64_t pred = frame_num_;
    for (const auto& r : l0) {
      int64_t pic_num = r->frame_num;
      // A frame_num above the current one belongs to the cycle before the wrap and counts as
      // negative.
      if (pic_num > static_cast<int64_t>(frame_num_)) pic_num -= max_frame_num;
      if (pic_num < pred) {
        list_mods_.emplace_back(0u, static_cast<uint32_t>(pred - pic_num - 1));
      } else {
        list_mods_.emplace_back(1u, static_cast<uint32_t>(pic_num - pred - 1));
      }
      pred = pic_num;
    }
  }
  std::shared_ptr<refpic::RefPic> recon = submit_frame(
      std::move(p), type, std::move(l0), {}, d.qp, true, d, std::move(tree), std::move(aq), out);
  anchor_refs_.push_front(recon);
  const uint32_t keep_less = c.bframes >= 2 ? 1 : 0;
  // Leaves one decoder slot for the pyramid reference when B runs can have one: 4 reference frames
  // keep 3 anchors. At least one anchor stays.
  const size_t keep =
      params_->num_ref_frames > keep_less + 1 ? params_->num_ref_frames - keep_less : 1;
  while (anchor_refs_.size() > keep) anchor_refs_.pop_back();
  frame_num_ = (frame_num_ + 1) % max_frame_num;
  return recon;
}

// Builds a self-contained job for one picture and queues it on the pool. When max_in_flight_ jobs
// are pending it first collects packets into out. The returned picture may still be in the making,
// and later jobs can already hold it as a reference.
std::shared_ptr<refpic::RefPic> Encoder::submit_frame(
    Pending p, uint8_t slice_type, std::vector<std::shared_ptr<refpic::RefPic>> l0,
    std::vector<std::shared_ptr<refpic::RefPic>> l1, float qp, bool is_ref,
    const ratecontrol::FrameQp& decision, std::optional<TreeSpec> tree, std::vector<float> aq,
    std::vector<Packet>* out) {
  while (in_flight_.size() >= max_in_flight_) out->push_back(collect_one());
  // Two counts per input picture since the IDR: picture 7 after an IDR at 5 gets 4. input_index
  // below reverses this.
  const int32_t poc = static_cast<int32_t>(2 * (p.index - idr_index_));
  auto job = std::make_shared<PictureJob>();
  job->params = params_;
  job->quant = quant_;
  job->config = config_.get();
  job->source = p.picture;
  job->recon = std::make_shared<refpic::RefPic>(is_ref ? ref_pool_->get() : nonref_pool_->get(),
                                                p.picture, poc, static_cast<int32_t>(frame_num_));
  job->index = p.index;
  job->is_ref = is_ref;
  headers::SliceParams& s = job->slice;
  s.reorder_l0 = std::move(list_mods_);
  // A moved-from vector has no guaranteed content, so it is cleared to keep the commands from
  // reaching the next picture.
  list_mods_.clear();
  const bool idr = slice_type == headers::kSliceI;
  if (idr) {
    // Consecutive IDR pictures must carry different ids, and alternating 0 and 1 ensures it.
    s.idr_pic_id = idr_count_ % 2;
    idr_count_ += 1;
    s.nal_ref_idc = 3;
    if (!headers_written_ || config_->repeat_headers != 0) {
      headers::write_sps(job->prefix, *params_);
      headers::write_pps(job->prefix, *params_);
    }
    if (!headers_written_) headers::write_sei_version(job->prefix, headers::kVersionText);
    headers_written_ = true;
  } else if (is_ref) {
    s.nal_ref_idc = 2;
    s.mmco = std::move(mmco_ops_);
    mmco_ops_.clear();
  } else {
    s.nal_ref_idc = 0;
  }
  auto input_index = [&](const refpic::RefPic& r) {
    return idr_index_ + static_cast<uint64_t>(r.poc / 2);
  };
  // Hints come from the first entry of each list and must be computed before the lists are moved
  // into the job.
  if (!l0.empty()) job->la_hints0 = la_field(p.index, input_index(*l0[0]));
  if (!l1.empty()) job->la_hints1 = la_field(p.index, input_index(*l1[0]));
  job->global_mv0 = dominant_motion(job->la_hints0);
  job->global_mv1 = dominant_motion(job->la_hints1);
  s.first_mb = 0;
  s.frame_num = frame_num_;
  s.poc_lsb = static_cast<uint32_t>(poc);
  s.num_ref_l0 = static_cast<uint32_t>(std::max<size_t>(l0.size(), 1));
  // The slice header needs a whole QP; the job keeps the fractional value next to it.
  s.qp = round_qp(qp);
  s.cabac_init_idc = 0;
  s.idr = idr;
  s.direct_spatial = true;
  s.kind = slice_type;
  job->qp_float = qp;
  job->list0 = std::move(l0);
  job->list1 = std::move(l1);
  if (!aq.empty()) job->qp_offsets = std::move(aq);
  job->tree = std::move(tree);
  // Taken before the job goes to the pool so that the caller gets its own reference to the
  // picture.
  std::shared_ptr<refpic::RefPic> recon = job->recon;
  auto promise = std::make_shared<std::promise<Packet>>();
  // The future is queued in submission order before the job can run, so packets can be matched to
  // pictures even if jobs finish in a different order.
  in_flight_.push_back({promise->get_future(), decision});
  if (!pool_->execute([job, promise] { promise->set_value(run_picture_job(*job)); })) {
    fatal("pool closed");
  }
  return recon;
}

}  // namespace video_encoder::encoder
