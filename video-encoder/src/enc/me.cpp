// Motion search of one partition (integer pattern search, then half- and quarter-sample
// refinement), the quarter-sample luma prediction and single-list motion compensation.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dsp/kernels.h"
#include "dsp/mc.h"
#include "enc/picture_coder.h"
#include "refpic.h"

namespace video_encoder::enc {
namespace {

// A displacement in full samples, relative to the partition's own place in the picture.
struct Pos {
  int x, y;
  bool operator==(const Pos&) const = default;
};

constexpr Pos kCross[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
// The first four entries repeat the cross, so a loop over only four points visits the nearest
// neighbours.
constexpr Pos kSquare[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// The points run around the hexagon, so index m has its neighbours at m - 1 and m + 1 modulo 6;
// the directed rounds in me_part depend on this order.
constexpr Pos kHex[6] = {{-2, 0}, {-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}};

// Rounds quarter samples to the nearest full sample, with halves going up: 5 gives 1, 6 gives 2
// and -6 gives -1.
int round_full(int c) { return (c + 2) >> 2; }

}  // namespace

// Counts the bits of the vector difference as two signed Exp-Golomb codes. Each component maps to
// a code number of at least 1, whose length is 63 minus twice its leading zeros. A difference of
// (3, -1) maps to 6 and 3, costing 5 + 3 = 8 bits; a zero difference costs 2.
uint32_t mv_bits(Mv v, Mv p) {
  auto code = [](int d) -> uint32_t {
    return d > 0 ? static_cast<uint32_t>(2 * d) : static_cast<uint32_t>(1 - 2 * d);
  };
  const uint32_t kx = code(v.x - p.x), ky = code(v.y - p.y);
  return static_cast<uint32_t>(126 - 2 * (std::countl_zero(kx) + std::countl_zero(ky)));
}

// Gives the allowed full-sample displacements of the macroblock, which may start from 40 samples
// before the picture to 24 past its far edge. The reference planes need padding to match. With
// mb_x = 2 and mb_width = 10, x runs from -72 to 152.
MeWindow FrameEnc::me_window() const {
  MeWindow w;
  w.x0 = -16 * mb_x - 40;
  w.x1 = 16 * (mb_width - mb_x) + 24;
  const int r = static_cast<int>(an.mv_range_v);
  w.y0 = std::max(-16 * mb_y - 40, -r);
  w.y1 = std::min(16 * (mb_height - mb_y) + 24, r);
  // An empty window must not get through, since std::clamp in me_part requires the lower limit not
  // to exceed the upper one.
  if (w.x0 > w.x1 || w.y0 > w.y1) {
    std::fprintf(stderr, "video-encoder: empty motion search window\n");
    std::abort();
  }
  return w;
}

// The shift floors the vector, so fractions beyond the last full position still count as inside;
// the refinement in me_part stops exactly at that position.
bool FrameEnc::in_window(Mv mv) const {
  const MeWindow w = me_window();
  const int x = mv.x >> 2, y = mv.y >> 2;
  return x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1;
}

// Returns a view of the predicted block. Full-sample positions and those held in a single
// half-sample plane point directly into the reference, and the others are averaged into buf with
// stride 16. The caller must keep buf alive while using the view, and w must not exceed 16.
FrameEnc::LumaView FrameEnc::luma_pred(frame::Frame& f, int x, int y, Mv mv, int w, int h,
                                       uint8_t* buf) const {
  // Shift and mask belong together for negative vectors: -5 gives full offset -2 and fraction 3,
  // since -8 + 3 = -5.
  const int ix = x + (mv.x >> 2), iy = y + (mv.y >> 2);
  const int fx = mv.x & 3, fy = mv.y & 3;
  const size_t fs = f.y.stride;
  if ((fx | fy) == 0) return {f.y.at(ix, iy), fs};
  // The extra sample on each side covers the table's offsets of one column or row.
  if (f.lazy_hpel) f.ensure_hpel(ix - 1, iy - 1, ix + w + 1, iy + h + 1);
  const frame::HpelPlanes& hp = *f.hpel;
  // Planes: full samples, b (between columns), h (between rows), j (centre).
  const frame::Plane* planes[4] = {&f.y, &hp.h, &hp.v, &hp.c};
  // One source of the average: an index into planes and a full-sample offset within that plane.
  struct Src {
    int plane, dx, dy;
  };
  // The two half-sample or full-sample values each quarter position averages (ITU-T H.264
  // 8.4.2.2.1); a single entry (second plane -1) is read as it is.
  static constexpr Src kTable[16][2] = {
      {{0, 0, 0}, {-1, 0, 0}},  // (0,0) G
      {{0, 0, 0}, {1, 0, 0}},   // (1,0) a
      {{1, 0, 0}, {-1, 0, 0}},  // (2,0) b
      {{1, 0, 0}, {0, 1, 0}},   // (3,0) c
      {{0, 0, 0}, {2, 0, 0}},   // (0,1) d
      {{1, 0, 0}, {2, 0, 0}},   // (1,1) e
      {{1, 0, 0}, {3, 0, 0}},   // (2,1) f
      {{1, 0, 0}, {2, 1, 0}},   // (3,1) g
      {{2, 0, 0}, {-1, 0, 0}},  // (0,2) h
      {{2, 0, 0}, {3, 0, 0}},   // (1,2) i
      {{3, 0, 0}, {-1, 0, 0}},  // (2,2) j
      {{3, 0, 0}, {2, 1, 0}},   // (3,2) k
      {{2, 0, 0}, {0, 0, 1}},   // (0,3) n
      {{2, 0, 0}, {1, 0, 1}},   // (1,3) p
      {{3, 0, 0}, {1, 0, 1}},   // (2,3) q
      {{2, 1, 0}, {1, 0, 1}},   // (3,3) r
  };
  const Src* s = kTable[fy * 4 + fx];
  const frame::Plane& a = *planes[s[0].plane];
  const uint8_t* pa = a.at(ix + s[0].dx, iy + s[0].dy);
  if (s[1].plane < 0) return {pa, a.stride};
  const frame::Plane& b = *planes[s[1].plane];
  dsp::kernels().avg(buf, 16, pa, a.stride, b.at(ix + s[1].dx, iy + s[1].dy), b.stride,
                     static_cast<size_t>(w), static_cast<size_t>(h));
  return {buf, 16};
}

// Writes the prediction of one partition, luma and both chroma planes, into rec. The offsets x and
// y are relative to the macroblock.
void FrameEnc::mc_part_list(int list, int ref_idx, Mv mv, int x, int y, int w, int h) {
  refpic::RefPic& r = *refs[list].at(static_cast<size_t>(ref_idx));
  frame::Frame& f = *r.frame;
  alignas(16) uint8_t buf[16 * 16];
  const LumaView v = luma_pred(f, 16 * mb_x + x, 16 * mb_y + y, mv, w, h, buf);
  for (int row = 0; row < h; ++row) {
    std::memcpy(&rec[rec_luma(x, y + row)], v.p + row * v.stride, static_cast<size_t>(w));
  }
  if (w < 2 || h < 2) return;
  // Chroma has half the resolution, so the same vector counts in eighths of a chroma sample: 13
  // means one full sample and 5/8.
  const int cx = 8 * mb_x + x / 2 + (mv.x >> 3), cy = 8 * mb_y + y / 2 + (mv.y >> 3);
  const frame::Plane* cp[2] = {&f.u, &f.v};
  for (int p = 0; p < 2; ++p) {
    dsp::mc::chroma_pred(cp[p]->at(cx, cy), cp[p]->stride, mv.x & 7, mv.y & 7,
                         &rec[rec_chroma(p, x / 2, y / 2)], kRecChromaStride, w / 2, h / 2);
  }
}

// Distortion plus lambda times the vector bits at a quarter-sample position. SAD and SATD costs
// are on different scales, so only costs taken with the same satd flag may be compared.
int32_t FrameEnc::sub_cost(frame::Frame& f, int x0, int y0, int w, int h, Mv v, Mv mvp,
                           bool satd) const {
  alignas(16) uint8_t buf[16 * 16];
  const LumaView p = luma_pred(f, x0, y0, v, w, h, buf);
  const uint8_t* s = src->y.at(x0, y0);
  const size_t ss = src->y.stride;
  const dsp::Kernels& k = dsp::kernels();
  uint32_t d = 0;
  if (satd) {
    d = k.satd(s, ss, p.p, p.stride, static_cast<size_t>(w), static_cast<size_t>(h));
  } else {
    d = k.sad(s, ss, p.p, p.stride, static_cast<size_t>(w), static_cast<size_t>(h));
  }
  return static_cast<int32_t>(d + lambda * mv_bits(v, mvp));
}

// Searches in stages: start candidates, full-sample pattern, then half- and quarter-sample
// refinement, each starting from the best so far. The returned cost uses SAD if the search ends at
// full samples through the first two exits, and otherwise the measure chosen by subme.
MeResult FrameEnc::me_part(int list, int ref_idx, int x, int y, int w, int h, Mv mvp,
                           std::span<const Mv> candidates) {
  refpic::RefPic& ref = *refs[list].at(static_cast<size_t>(ref_idx));
  frame::Frame& f = *ref.frame;
  const MeWindow win = me_window();
  const int x0 = 16 * mb_x + x, y0 = 16 * mb_y + y;
  const uint8_t* s = src->y.at(x0, y0);
  const size_t ss = src->y.stride, rs = f.y.stride;
  const dsp::Kernels& k = dsp::kernels();
  const int32_t lam = static_cast<int32_t>(lambda);
  auto rate = [&](Pos p) {
    return lam * static_cast<int32_t>(mv_bits(
                     Mv{static_cast<int16_t>(4 * p.x), static_cast<int16_t>(4 * p.y)}, mvp));
  };
  auto sad_at = [&](Pos p) {
    return static_cast<int32_t>(k.sad(s, ss, f.y.at(x0 + p.x, y0 + p.y), rs, static_cast<size_t>(w),
                                      static_cast<size_t>(h)));
  };
  auto cost_at = [&](Pos p) { return sad_at(p) + rate(p); };
  // Each start vector is rounded and forced into the window, so no candidate can read outside the
  // padded reference.
  auto clamp_pos = [&](Mv v) {
    return Pos{std::clamp(round_full(v.x), win.x0, win.x1),
               std::clamp(round_full(v.y), win.y0, win.y1)};
  };

  // Start and candidates.
  Pos best = clamp_pos(mvp);
  int32_t best_cost = cost_at(best);
  Pos tried[10];
  int ntried = 0;
  tried[ntried++] = best;
  auto try_candidate = [&](Mv v) {
    const Pos p = clamp_pos(v);
    for (int i = 0; i < ntried; ++i) {
      if (tried[i] == p) return;
    }
    if (p == best) return;
    // Once the list is full, further positions are not remembered. A repeat is then measured again
    // but cannot win, because only a strictly lower cost moves the best.
    if (ntried < 10) tried[ntried++] = p;
    const int32_t c = cost_at(p);
    if (c < best_cost) {
      best_cost = c;
      best = p;
    }
  };
  try_candidate(Mv{});
  for (const Mv& v : candidates) try_candidate(v);
  // Fixed from here on: the pattern search stays within r of this point however far the best
  // moves.
  const Pos c0 = best;

  int r = me_quick ? 2 : an.me_range;
  // Skips the pattern search when the start is already good, with the threshold in 1/256 of a
  // sample difference. At 256, a 16x16 block stops at a SAD of 256 or less, one per sample.
  // Sub-sample refinement can still follow.
  if (an.me_stop_sad > 0 &&
      int64_t{256} * (best_cost - rate(best)) <= int64_t{an.me_stop_sad} * w * h) {
    r = 0;
  }
  auto valid = [&](Pos p) {
    return p.x >= win.x0 && p.x <= win.x1 && p.y >= win.y0 && p.y <= win.y1 &&
           std::abs(p.x - c0.x) <= r && std::abs(p.y - c0.y) <= r;
  };
  // Examines centre + offsets in order; the best moves only on a strictly lower cost. Returns the
  // index of the offset that last improved, or -1.
  // The distortions of a pattern's points are measured four at a time (they do not depend on
  // one another), then taken in order as one by one.
  auto examine = [&](Pos centre, const Pos* offsets, const int* order, int n) {
    Pos pts[8];
    int which[8];
    int m = 0;
    for (int i = 0; i < n && m < 8; ++i) {
      const int o = order ? order[i] : i;
      const Pos p{centre.x + offsets[o].x, centre.y + offsets[o].y};
      if (!valid(p)) continue;
      pts[m] = p;
      which[m++] = o;
    }
    uint32_t sads[8];
    for (int j = 0; j < m; j += 4) {
      const uint8_t* r[4];
      for (int q = 0; q < 4; ++q) {
        // The kernel takes exactly four pointers, so a short group repeats its last point and the
        // extra results are dropped. With six points the second group is 4, 5, 5, 5.
        const Pos& p = pts[std::min(j + q, m - 1)];
        r[q] = f.y.at(x0 + p.x, y0 + p.y);
      }
      uint32_t out[4];
      k.sad_x4(s, ss, r, rs, static_cast<size_t>(w), static_cast<size_t>(h), out);
      for (int q = 0; q < 4 && j + q < m; ++q) sads[j + q] = out[q];
    }
    int moved = -1;
    for (int j = 0; j < m; ++j) {
      const int32_t c = static_cast<int32_t>(sads[j]) + rate(pts[j]);
      if (c < best_cost) {
        best_cost = c;
        best = pts[j];
        moved = which[j];
      }
    }
    return moved;
  };

  if (r > 0) {
    if (an.me_method == 0 || me_quick) {
      for (int round = 0; round < r; ++round) {
        if (examine(best, kCross, nullptr, 4) < 0) break;
      }
    } else {
      if (an.me_method == 2) {
        for (int step = 1; step <= 4; ++step) {
          // A ring is used only if its reach of 4 * step fits within r. With r = 10, steps 1 and 2
          // run and step 3, reaching 12, does not.
          if (r <= 4 * step - 1) break;
          const int hx = 4 * step, vy = 2 * step;
          const Pos ring[8] = {{-hx, 0},   {hx, 0},  {0, -vy},  {0, vy},
                               {-vy, -vy}, {vy, vy}, {vy, -vy}, {-vy, vy}};
          examine(c0, ring, nullptr, 8);
        }
      }
      int m = examine(best, kHex, nullptr, 6);
      if (m >= 0 && r >= 4) {
        // Each round moves up to two samples, so r = 16 allows 7 more after the first hexagon.
        for (int round = 0; round < r / 2 - 1; ++round) {
          // After a move towards m, the other three points of the new hexagon were covered by the
          // previous one, so only the three ahead are examined.
          const int order[3] = {(m + 5) % 6, m, (m + 1) % 6};
          const int moved = examine(best, kHex, order, 3);
          if (moved < 0) break;
          m = moved;
        }
      }
      // The hexagon steps over adjacent positions, so a last look at the eight direct neighbours
      // closes the gap.
      examine(best, kSquare, nullptr, 8);
    }
  }

  const Mv full{static_cast<int16_t>(4 * best.x), static_cast<int16_t>(4 * best.y)};
  if (an.subme == 0) return {full, best_cost};
  // A very small distortion ends the search at full samples. For 16x16 with a divisor of 4, that
  // means a SAD below 64.
  if (an.subpel_skip_div > 0 && best_cost - rate(best) < (w * h) / an.subpel_skip_div) {
    return {full, best_cost};
  }
  const bool lazy = f.lazy_hpel;
  // Two half-sample rounds move up to 4 quarters and each quarter round one more, rounded up to
  // full samples; 2 more cover what luma_pred reads around the block. Two quarter passes give 4.
  const int margin = static_cast<int>((an.qpel_passes + 7) >> 2) + 2;
  if (lazy) {
    f.ensure_hpel(x0 + best.x - margin, y0 + best.y - margin, x0 + best.x + w + margin,
                  y0 + best.y + h + margin);
  }
  const bool satd = an.subme != 1;
  Mv bmv = full;
  // The best is measured again, because best_cost is a SAD and the refinement may compare SATD.
  int32_t bcost = sub_cost(f, x0, y0, w, h, bmv, mvp, satd);
  if (bcost > subpel_cost_limit) return {bmv, bcost};
  const int32_t full_cost = bcost;
  auto q_valid = [&](Mv v) {
    return v.x >= 4 * win.x0 && v.x <= 4 * win.x1 && v.y >= 4 * win.y0 && v.y <= 4 * win.y1;
  };
  bool pred_taken = false;
  // The start used the predictor rounded to full samples, so its exact position is tried here,
  // where its vector costs the fewest bits. If it wins, the half-sample rounds are skipped.
  if (an.me_refine_pred && !(mvp == bmv) && q_valid(mvp)) {
    const int px = x0 + (mvp.x >> 2), py = y0 + (mvp.y >> 2);
    if (lazy) f.ensure_hpel(px - margin, py - margin, px + w + margin, py + h + margin);
    const int32_t c = sub_cost(f, x0, y0, w, h, mvp, mvp, satd);
    if (c < bcost) {
      bcost = c;
      bmv = mvp;
      pred_taken = true;
    }
  }
  // Half-sample rounds look at the 8 neighbours from subme 4; quarter-sample rounds below subme 6
  // at the 4 nearest only (the diagonals rarely win a quarter sample and cost a third of the
  // refinement).
  auto rounds = [&](int count, int scale, bool use_satd) {
    const int npoints = an.subme < 4 || (scale == 1 && an.subme < 6) ? 4 : 8;
    Mv prev_centre{};
    for (int round = 0; round < count; ++round) {
      const Mv centre = bmv;
      bool moved = false;
      for (int i = 0; i < npoints; ++i) {
        const Mv v{static_cast<int16_t>(centre.x + scale * kSquare[i].x),
                   static_cast<int16_t>(centre.y + scale * kSquare[i].y)};
        if (!q_valid(v)) continue;
        // The previous centre is a neighbour of the new one and has already lost to it, so
        // measuring it again would be wasted.
        if (round > 0 && v == prev_centre) continue;
        const int32_t c = sub_cost(f, x0, y0, w, h, v, mvp, use_satd);
        if (c < bcost) {
          bcost = c;
          bmv = v;
          moved = true;
        }
      }
      prev_centre = centre;
      if (!moved) break;
    }
  };
  const int half_rounds = pred_taken ? 0 : an.subme < 3 ? 1 : 2;
  const bool half_sad = an.hpel_sad && an.subme >= 2;
  if (half_sad && half_rounds > 0) {
    // The half-sample rounds compare SAD here, so bcost is first converted to SAD and afterwards
    // back to the chosen measure. Without this, the comparisons would mix two scales.
    bcost = sub_cost(f, x0, y0, w, h, bmv, mvp, false);
    rounds(half_rounds, 2, false);
    bcost = bmv == full ? full_cost : sub_cost(f, x0, y0, w, h, bmv, mvp, satd);
  } else {
    rounds(half_rounds, 2, satd);
  }
  rounds(static_cast<int>(an.qpel_passes), 1, satd);
  return {bmv, bcost};
}

}  // namespace video_encoder::enc
