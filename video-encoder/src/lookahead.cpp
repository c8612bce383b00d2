// Lowres cost analysis: SATD of 8x8 blocks against DC/V/H predictions and the previous picture.
#include "lookahead.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/kernels.h"

namespace video_encoder::lookahead {
namespace {

constexpr size_t kBorder = 32;

uint32_t satd8(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  return dsp::kernels().satd(a, sa, b, sb, 8, 8);
}

uint32_t sad8(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  return dsp::kernels().sad(a, sa, b, sb, 8, 8);
}

// Vectors stay within 16 samples beyond the picture (the border is 32 wide).
Mv clamp_mv(const frame::Plane& p, int x, int y, int mx, int my) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  // At -16 a block starts 16 samples before the edge; at w + 8 its last column is w + 15, so both
  // ends reach equally far.
  return {static_cast<int16_t>(std::clamp(mx, -x - 16, w - x + 8)),
          static_cast<int16_t>(std::clamp(my, -y - 16, h - y + 8))};
}

// Takes the smallest SATD of the predictions, with fast only that of the DC one. The neighbours
// are source samples of the same plane; for blocks in the first row or column they lie in the
// border, so its contents count in the cost.
uint32_t intra_cost(const frame::Plane& p, int x, int y, bool fast) {
  const uint8_t* blk = p.at(x, y);
  uint8_t top[8], left[8];
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    top[i] = *p.at(x + i, y - 1);
    left[i] = *p.at(x - 1, y + i);
    sum += top[i] + left[i];
  }
  uint8_t pred[64];
  // Rounded mean of 16 samples; even 16 x 255 + 8 shifts down to 255, so the cast loses nothing.
  std::fill(pred, pred + 64, static_cast<uint8_t>((sum + 8) >> 4));
  uint32_t best = satd8(blk, p.stride, pred, 8);
  if (!fast) {
    for (int r = 0; r < 8; ++r) std::copy(top, top + 8, pred + 8 * r);
    best = std::min(best, satd8(blk, p.stride, pred, 8));
    for (int r = 0; r < 8; ++r) std::fill(pred + 8 * r, pred + 8 * r + 8, left[r]);
    best = std::min(best, satd8(blk, p.stride, pred, 8));
  }
  // Inter costs get 6 where intra gets 12, so a block counts as intra only when its inter SATD is
  // at least 6 higher.
  return best + 12;
}

// Four-point refinement around best: at most `passes` passes, each stopping the walk when it
// leaves the vector unchanged.
void refine(const frame::Plane& cur, const frame::Plane& ref, int x, int y, int passes, Mv* best,
            uint32_t* best_sad) {
  static constexpr int kStep[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  const uint8_t* blk = cur.at(x, y);
  for (int pass = 0; pass < passes; ++pass) {
    // All four steps are taken from the vector the pass began with, not from the best so far, so a
    // pass moves it by at most one sample. *best_sad must already belong to *best on entry.
    const Mv start = *best;
    for (const auto& s : kStep) {
      const Mv m = clamp_mv(cur, x, y, start.x + s[0], start.y + s[1]);
      const uint32_t sad = sad8(blk, cur.stride, ref.at(x + m.x, y + m.y), ref.stride);
      if (sad < *best_sad) {
        *best_sad = sad;
        *best = m;
      }
    }
    if (*best == start) break;
  }
}

// The best of candidate vectors (the first of the smallest SAD).
void best_candidate(const frame::Plane& cur, const frame::Plane& ref, int x, int y, const Mv* cands,
                    size_t n, Mv* best, uint32_t* best_sad) {
  *best_sad = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < n; ++i) {
    const Mv m = clamp_mv(cur, x, y, cands[i].x, cands[i].y);
    const uint32_t sad = sad8(cur.at(x, y), cur.stride, ref.at(x + m.x, y + m.y), ref.stride);
    if (sad < *best_sad) {
      *best_sad = sad;
      *best = m;
    }
  }
}

uint32_t to_u32(double v) {
  // Written as a negation so that NaN also ends here; converting NaN or an out-of-range double to
  // an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

}  // namespace

Lowres Lowres::make(size_t mb_cols, size_t mb_rows) {
  Lowres l;
  frame::Plane& p = l.plane;
  p.width = 8 * mb_cols;
  p.height = 8 * mb_rows;
  p.pad = kBorder;
  // Room for both borders, rounded up to a multiple of 64: a width of 960 gives 1024.
  p.stride = (p.width + 2 * kBorder + 63) / 64 * 64;
  // The border's 32 rows, then its 32 columns plus 64 bytes more. That shift can push the end of
  // the last row up to 64 bytes past stride x rows, which the 128 extra bytes below absorb.
  p.origin = kBorder * p.stride + 96;
  p.data.assign(p.stride * (p.height + 2 * kBorder) + 128, 0);
  return l;
}

// The pool has to be owned by a shared_ptr, because get() calls shared_from_this().
std::shared_ptr<LowresPool> LowresPool::make(size_t mb_cols, size_t mb_rows) {
  return std::shared_ptr<LowresPool>(new LowresPool(mb_cols, mb_rows));
}

// A reused picture still holds its old samples, so the caller has to overwrite it. New ones are
// allocated after the lock is released.
std::shared_ptr<Lowres> LowresPool::get() {
  std::unique_ptr<Lowres> l;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      l = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!l) l = std::make_unique<Lowres>(Lowres::make(cols_, rows_));
  std::shared_ptr<LowresPool> self = shared_from_this();
  // The deleter puts the picture back on the free list instead of freeing it. Its reference to the
  // pool keeps the pool alive while any picture is out; the free list holds plain unique_ptrs, so
  // no ownership cycle arises.
  return std::shared_ptr<Lowres>(l.release(), [self](Lowres* p) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->free_.emplace_back(p);
  });
}

// Rows 2y and 2y + 1 of the luma make row y here: macroblock row 3 fills rows 24 to 31 from luma
// rows 48 to 63. Calls with separate row ranges write separate rows.
void Lowres::downscale_rows(const frame::Plane& luma, size_t first_mb_row, size_t end_mb_row) {
  for (size_t y = 8 * first_mb_row; y < 8 * end_mb_row; ++y) {
    const uint8_t* a = luma.at(0, static_cast<ptrdiff_t>(2 * y));
    const uint8_t* b = a + luma.stride;
    dsp::kernels().downscale_row(a, b, plane.at(0, static_cast<ptrdiff_t>(y)), plane.width);
  }
}

bool same8(const frame::Plane& a, const frame::Plane& b, int x, int y) {
  for (int r = 0; r < 8; ++r) {
    if (!std::equal(a.at(x, y + r), a.at(x, y + r) + 8, b.at(x, y + r))) return false;
  }
  return true;
}

// Starts from the better of two predicted vectors and takes at most two refinement passes. The
// second value returned is a SAD, not the SATD used for the costs.
std::pair<Mv, uint32_t> search8(const frame::Plane& cur, const frame::Plane& ref, int x, int y,
                                Mv p0, Mv p1) {
  const Mv cands[2] = {p0, p1};
  Mv best;
  uint32_t sad = 0;
  best_candidate(cur, ref, x, y, cands, 2, &best, &sad);
  refine(cur, ref, x, y, 2, &best, &sad);
  return {best, sad};
}

// Gives each block an intra cost and an inter cost that never exceeds it, and sums both. Raster
// order matters, since a block's vector candidates come from its left and upper neighbours.
// Without a previous picture the inter cost is the intra cost.
FrameAnalysis analyse_ext(const Lowres& cur, const Lowres* prev, int32_t range, bool fast) {
  const frame::Plane& p = cur.plane;
  FrameAnalysis a;
  a.cols = p.width / 8;
  a.rows = p.height / 8;
  const size_t n = a.cols * a.rows;
  a.intra_costs.assign(n, 0);
  a.inter_costs.assign(n, 0);
  a.mvs.assign(n, Mv{});
  uint64_t intra_count = 0;
  for (size_t by = 0; by < a.rows; ++by) {
    for (size_t bx = 0; bx < a.cols; ++bx) {
      const size_t k = by * a.cols + bx;
      // On every second block of the checkerboard, fast mode copies the left neighbour's result.
      // Column 0 has no left neighbour, so there the costs and vector stay zero and add nothing to
      // the sums.
      if (fast && (bx + by) % 2 == 1) {
        if (bx == 0) continue;
        a.intra_costs[k] = a.intra_costs[k - 1];
        a.inter_costs[k] = a.inter_costs[k - 1];
        a.mvs[k] = a.mvs[k - 1];
        a.inter_sum += a.inter_costs[k];
        a.intra_sum += a.intra_costs[k];
        continue;
      }
      const int x = static_cast<int>(8 * bx), y = static_cast<int>(8 * by);
      const uint32_t intra = intra_cost(p, x, y, fast);
      a.intra_costs[k] = intra;
      if (prev == nullptr) {
        a.inter_costs[k] = intra;
        intra_count += 1;
      } else if (same8(p, prev->plane, x, y)) {
        // What the formula below gives for a SATD of 0; the vector stays zero and no search is
        // needed.
        a.inter_costs[k] = 6;
      } else {
        Mv cands[3];
        size_t nc = 0;
        // The zero vector goes first because ties keep the earlier candidate.
        cands[nc++] = Mv{};
        if (bx > 0) cands[nc++] = a.mvs[k - 1];
        if (by > 0) cands[nc++] = a.mvs[k - a.cols];
        Mv best;
        uint32_t sad = 0;
        best_candidate(p, prev->plane, x, y, cands, nc, &best, &sad);
        // Here range is a number of passes, so it also bounds how many samples the vector can move
        // from the chosen candidate.
        if (range > 0) refine(p, prev->plane, x, y, range, &best, &sad);
        const frame::Plane& r = prev->plane;
        const uint32_t inter =
            satd8(p.at(x, y), p.stride, r.at(x + best.x, y + best.y), r.stride) + 6;
        // With an inter SATD of 40 and an intra SATD of 30, 46 meets 42: the cost is 42 and the
        // block counts as intra. Its vector is still stored and serves later blocks as a
        // candidate.
        a.inter_costs[k] = std::min(inter, intra);
        if (inter >= intra) intra_count += 1;
        a.mvs[k] = best;
      }
      a.inter_sum += a.inter_costs[k];
      a.intra_sum += a.intra_costs[k];
    }
  }
  a.intra_share = static_cast<float>(static_cast<double>(intra_count) /
                                     static_cast<double>(std::max<size_t>(1, n)));
  return a;
}

// Scales the costs in place and rebuilds the sums, so a second call would weight them twice.
// Offsets of the wrong length change nothing, and intra_share keeps its unweighted value.
void FrameAnalysis::apply_aq(std::vector<float> offsets) {
  if (offsets.size() != intra_costs.size()) return;
  inter_sum = intra_sum = 0;
  for (size_t k = 0; k < offsets.size(); ++k) {
    // An offset of +6 halves the costs, -6 doubles them.
    const double w = std::exp2(static_cast<double>(offsets[k]) / -6.0);
    intra_costs[k] = std::max<uint32_t>(1, to_u32(intra_costs[k] * w));
    inter_costs[k] = to_u32(inter_costs[k] * w);
    inter_sum += inter_costs[k];
    intra_sum += intra_costs[k];
  }
  qp_offsets = std::move(offsets);
}

// Estimates the cost of predicting a picture from one on either side of it, block by block from
// the past, the future or their average. Intra prediction is not considered.
uint64_t b_cost(const Lowres& cur, const Lowres& past, const Lowres& future) {
  const frame::Plane& p = cur.plane;
  if (p.width < 8 || p.height < 8) return 0;
  const size_t cols = p.width / 8, rows = p.height / 8;
  Mv p0, p1;
  uint64_t total = 0;
  for (size_t by = 0; by < rows; ++by) {
    for (size_t bx = 0; bx < cols; ++bx) {
      // Only half the blocks are measured; the factor 2 in the sums stands in for the rest.
      if ((bx + by) % 2 != 0) continue;
      const int x = static_cast<int>(8 * bx), y = static_cast<int>(8 * by);
      if (same8(p, past.plane, x, y) && same8(p, future.plane, x, y)) {
        // Twice the 6 that a perfect one-sided match costs below.
        total += 12;
        p0 = p1 = Mv{};
        continue;
      }
      // The second candidate is the vector of the block measured last, carried over from one row
      // to the next.
      const Mv vp = search8(p, past.plane, x, y, Mv{}, p0).first;
      const Mv vf = search8(p, future.plane, x, y, Mv{}, p1).first;
      const uint8_t* a = past.plane.at(x + vp.x, y + vp.y);
      const uint8_t* b = future.plane.at(x + vf.x, y + vf.y);
      const uint32_t sp = satd8(p.at(x, y), p.stride, a, past.plane.stride);
      const uint32_t sf = satd8(p.at(x, y), p.stride, b, future.plane.stride);
      uint8_t avg[64];
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          avg[8 * r + c] = static_cast<uint8_t>(
              (a[r * past.plane.stride + c] + b[r * future.plane.stride + c] + 1) >> 1);
        }
      }
      const uint32_t sb = satd8(p.at(x, y), p.stride, avg, 8);
      // Averaging costs 12 against 6 for a single reference, so it must lower the SATD by more
      // than 6 to win.
      total += 2 * std::min<uint64_t>(sb + 12, std::min(sp, sf) + 6);
      p0 = vp;
      p1 = vf;
    }
  }
  return total;
}

// Walks from the last picture back to the first, passing on how much later pictures rely on each
// block, and turns the total for the first into offsets. The list must not be empty (at() throws),
// and the first picture sets the block grid. With a single picture nothing is passed on and the
// offsets are zero.
std::vector<float> mbtree_offsets(const std::vector<std::shared_ptr<const FrameAnalysis>>& a,
                                  float strength) {
  const FrameAnalysis& first = *a.at(0);
  const size_t cols = first.cols, rows = first.rows, n = cols * rows;
  std::vector<float> prop(n, 0.0f);
  for (size_t i = a.size() - 1; i >= 1; --i) {
    const FrameAnalysis& an = *a[i];
    // Collects for picture i - 1 while prop is still being read for picture i, so the two cannot
    // share storage.
    std::vector<float> next(n, 0.0f);
    auto add = [&](int64_t tc, int64_t tr, float v) {
      // Shares that land outside the picture are dropped.
      if (v <= 0 || tc < 0 || tr < 0 || tc >= static_cast<int64_t>(cols) ||
          tr >= static_cast<int64_t>(rows)) {
        return;
      }
      next[static_cast<size_t>(tr) * cols + static_cast<size_t>(tc)] += v;
    };
    const size_t m = std::min(n, an.intra_costs.size());
    // Blocks in raster order, their column and row counted alongside.
    for (size_t r0 = 0, k = 0; r0 < rows && k < m; ++r0) {
      for (size_t c0 = 0; c0 < cols && k < m; ++c0, ++k) {
        const float intra = static_cast<float>(std::max<uint32_t>(1, an.intra_costs[k]));
        const float o = std::min(intra, static_cast<float>(an.inter_costs[k]));
        if (!(o < intra)) continue;
        // The fraction saved by inter prediction, applied to the block's own cost plus what it
        // inherited: intra 100, inter 25 and 300 inherited pass on 75 x 400 / 100 = 300.
        const float amount = (intra - o) * (prop[k] + intra) / intra;
        if (!(amount > 0)) continue;
        const int64_t c = static_cast<int64_t>(c0), r = static_cast<int64_t>(r0);
        const int mx = an.mvs[k].x, my = an.mvs[k].y;
        // The shift rounds down and & 7 gives the matching remainder, also for negative vectors.
        // Column 2 with mx = -3 is sample 13: column 1, fx = 5/8, so 3/8 goes to column 1 and 5/8
        // to column 2.
        const int64_t tc = (8 * c + mx) >> 3, tr = (8 * r + my) >> 3;
        const float fx = static_cast<float>(mx & 7) / 8.0f, fy = static_cast<float>(my & 7) / 8.0f;
        add(tc, tr, amount * (1 - fx) * (1 - fy));
        add(tc + 1, tr, amount * fx * (1 - fy));
        add(tc, tr + 1, amount * (1 - fx) * fy);
        add(tc + 1, tr + 1, amount * fx * fy);
      }
    }
    prop = std::move(next);
  }
  std::vector<float> out(n);
  for (size_t k = 0; k < n; ++k) {
    const float intra = static_cast<float>(std::max<uint32_t>(1, first.intra_costs[k]));
    // The more a block is relied on, the lower its offset for a positive strength: intra 100 with
    // 300 inherited and strength 2 gives -2 x log2(4) = -4.
    out[k] = -strength * std::log2((prop[k] + intra) / intra);
  }
  return out;
}

}  // namespace video_encoder::lookahead
