// Prepared edge samples and gather tables of the directional intra predictors.
#include "dsp/intra_gather.h"

#include <cstdlib>
#include <limits>

#include "dsp/area.h"
#include "dsp/kernels.h"
#include "dsp/pixel.h"

namespace video_encoder::dsp::intra_gather {

// Reduces 4x4 and 8x8 directional prediction to table lookups. PredSrc::make computes the values
// the modes can need into one array, and build_tab records which entry each pixel of each mode
// takes. The scalar path, the kernel path and the mode search in intra_nxn_best share these
// tables. The offsets used here and in make describe one layout and must change together.
Tables build_tab(int n) {
  if (n != 4 && n != 8) std::abort();
  Tables t;
  for (int mode = 0; mode < 9; ++mode) {
    std::vector<uint8_t>& tab = t[mode];
    // That is 16 or 64 entries, so the kernels can read a table in whole 16-byte loads without
    // passing its end.
    tab.resize(static_cast<size_t>(n * n));
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        int i = 0;
        switch (mode) {
          case 0:
            i = n + 1 + x;
            break;
          case 1:
            i = n - 1 - y;
            break;
          case 2:
            // DC is a single stored value repeated for every pixel, so it needs no separate path.
            i = 9 * n + 4;
            break;
          case 3:
            // The last pixel would need a sample past the top row, so it has its own entry. For n
            // = 4 the general formula would give 37, a slot make never fills, instead of 39.
            i = (x == n - 1 && y == n - 1) ? 9 * n + 3 : 7 * n + 3 + x + y;
            break;
          case 4:
            i = 7 * n + 1 + x - y;
            break;
          case 5: {
            // Even z takes a two-sample average and odd z a three-sample one. At -1 the filter is
            // centred on the corner, and below that it runs down the left edge.
            const int z = 2 * x - y;
            if (z >= 0 && z % 2 == 0)
              i = 4 * n + 1 + x - (y >> 1);
            else if (z >= 0)
              i = 7 * n + 1 + x - (y >> 1);
            else if (z == -1)
              i = 7 * n + 1;
            else
              i = 7 * n + 2 + 2 * x - y;
            break;
          }
          case 6: {
            // Mirrors mode 5 with the roles of x and y exchanged.
            const int z = 2 * y - x;
            if (z >= 0 && z % 2 == 0)
              i = 4 * n - y + (x >> 1);
            else if (z >= 0)
              i = 7 * n + 1 - y + (x >> 1);
            else if (z == -1)
              i = 7 * n + 1;
            else
              i = 7 * n + x - 2 * y;
            break;
          }
          case 7:
            i = (y % 2 == 0) ? 4 * n + 2 + x + (y >> 1) : 7 * n + 3 + x + (y >> 1);
            break;
          case 8: {
            // Past z = 2n - 3 the left column is exhausted, so index 0 repeats its lowest sample.
            const int z = x + 2 * y;
            if (z < 2 * n - 3 && z % 2 == 0)
              i = 4 * n - 1 - y - (x >> 1);
            else if (z < 2 * n - 3)
              i = 7 * n - 1 - y - (x >> 1);
            else if (z == 2 * n - 3)
              i = 9 * n + 2;
            else
              i = 0;
            break;
          }
        }
        tab[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>(i);
      }
    }
  }
  return t;
}

const Tables& tabs(int n) {
  // Static locals are initialised once, even with concurrent first calls, and live until the
  // process exits, so pointers into the tables stay valid.
  static const Tables t4 = build_tab(4);
  static const Tables t8 = build_tab(8);
  if (n == 4) return t4;
  if (n == 8) return t8;
  std::abort();
}

PredSrc PredSrc::make(const IntraEdges& e, int n) {
  if (n != 4 && n != 8) std::abort();
  PredSrc p;
  p.n = n;
  p.has_top = e.has_top;
  p.has_left = e.has_left;
  p.has_top_left = e.has_top_left;
  // One continuous line from the bottom of the left column, over the corner, to the end of the top
  // row. For n = 4, E[0] is left[3], E[4] the corner and E[12] top[7].
  uint8_t E[25];
  for (int y = 0; y < n; ++y) E[n - 1 - y] = e.left[y];
  E[n] = e.top_left;
  for (int x = 0; x < 2 * n; ++x) E[n + 1 + x] = e.top[x];
  auto& s = p.samples;
  // Layout: raw samples at 0..3n, two-sample averages at 3n + 1..6n, three-sample filters at 6n +
  // 2..9n, then three special values. For n = 8 the last index is 76, within the 80 entries.
  for (int i = 0; i <= 3 * n; ++i) s[i] = E[i];
  for (int i = 1; i <= 3 * n; ++i) s[3 * n + i] = static_cast<uint8_t>((E[i - 1] + E[i] + 1) >> 1);
  for (int i = 2; i <= 3 * n; ++i) {
    s[6 * n + i] = static_cast<uint8_t>((E[i - 2] + 2 * E[i - 1] + E[i] + 2) >> 2);
  }
  // Both ends of the line lack an outer neighbour, so the end sample is weighted three times.
  s[9 * n + 2] = static_cast<uint8_t>((e.left[n - 2] + 3 * e.left[n - 1] + 2) >> 2);
  s[9 * n + 3] = static_cast<uint8_t>((e.top[2 * n - 2] + 3 * e.top[2 * n - 1] + 2) >> 2);
  const int log2n = n == 4 ? 2 : 3;
  int st = 0, sl = 0;
  for (int i = 0; i < n; ++i) {
    st += e.top[i];
    sl += e.left[i];
  }
  int dc = 128;
  if (e.has_top && e.has_left)
    dc = (st + sl + n) >> (log2n + 1);
  else if (e.has_top)
    dc = (st + n / 2) >> log2n;
  else if (e.has_left)
    dc = (sl + n / 2) >> log2n;
  s[9 * n + 4] = static_cast<uint8_t>(dc);
  return p;
}

void PredSrc::predict_scalar(int mode, std::span<uint8_t> dst, size_t stride) const {
  if (mode < 0 || mode > 8) std::abort();
  // Modes read only the edges they need; asking for one whose edges are absent is a fault.
  const bool needs_top = mode == 0 || mode == 3 || mode == 7 || (mode >= 4 && mode <= 6);
  const bool needs_left = mode == 1 || mode == 8 || (mode >= 4 && mode <= 6);
  const bool needs_corner = mode >= 4 && mode <= 6;
  if ((needs_top && !has_top) || (needs_left && !has_left) || (needs_corner && !has_top_left)) {
    std::abort();
  }
  check_area(dst.size(), stride, static_cast<size_t>(n), static_cast<size_t>(n));
  const uint8_t* t = tabs(n)[mode].data();
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) dst[y * stride + x] = samples[t[y * n + x]];
  }
}

void PredSrc::predict(int mode, std::span<uint8_t> dst, size_t stride) const {
  if (mode < 0 || mode > 8) std::abort();
  // Unlike predict_scalar, this does not test the edge flags; the caller must pick a mode whose
  // edges exist.
  check_area(dst.size(), stride, static_cast<size_t>(n), static_cast<size_t>(n));
  kernels().gather_pred(samples.data(), tabs(n)[mode].data(), dst.data(), static_cast<size_t>(n),
                        stride);
}

std::pair<int, int32_t> intra_nxn_best(const PredSrc& p, std::span<const uint8_t> src,
                                       size_t src_stride, uint32_t mask, int predicted_mode,
                                       int32_t factor) {
  // An empty mask returns mode 2 with the largest int32_t as its cost.
  int best_mode = 2;
  int32_t best = std::numeric_limits<int32_t>::max();
  const size_t n = static_cast<size_t>(p.n);
  check_area(src.size(), src_stride, n, n);
  const Tables& t = tabs(p.n);
  const uint8_t* tables[9];
  for (int m = 0; m < 9; ++m) tables[m] = t[m].data();
  uint32_t dist[9] = {};
  kernels().intra_costs(p.samples.data(), tables, src.data(), src_stride, n, mask & 0x1FF, dist);
  for (int m = 0; m < 9; ++m) {
    if (!(mask & (1u << m))) continue;
    // With factor 4, a predicted mode at distance 50 costs 54 and beats another at distance 40,
    // which costs 56.
    const int32_t cost =
        static_cast<int32_t>(dist[m]) + (m == predicted_mode ? factor : 4 * factor);
    if (cost < best) {
      best = cost;
      best_mode = m;
    }
  }
  return {best_mode, best};
}

}  // namespace video_encoder::dsp::intra_gather
