// Macroblock records and vector prediction.
#include "mb.h"

#include <algorithm>

namespace video_encoder {
namespace mb {

void MotionCache::reset() {
  mv.fill(Mv{});
  ref.fill(kRefUnavailable);
}

namespace {
// For (1, 9, 4) this is max(1, min(9, 4)) = 4.
int16_t median3(int16_t a, int16_t b, int16_t c) {
  return static_cast<int16_t>(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}
}  // namespace

Mv MotionCache::mvp(int x, int y, int w, int h, int r) const {
  const int ia = cell(x - 1, y);
  const int ib = cell(x, y - 1);
  int ic = cell(x + w, y - 1);
  // The above-left cell stands in only when the above-right one is unavailable; one that is merely
  // kRefUnused stays and counts as a zero vector.
  if (ref[ic] == kRefUnavailable) ic = cell(x - 1, y - 1);
  int8_t ra = ref[ia], rb = ref[ib], rc = ref[ic];
  Mv a = ra >= 0 ? mv[ia] : Mv{}, b = rb >= 0 ? mv[ib] : Mv{}, c = rc >= 0 ? mv[ic] : Mv{};
  // Two-part shapes take one fixed neighbour if its reference matches, and otherwise fall through
  // to the median.
  if (w == 4 && h == 2) {
    if (y == 0 && rb == r) return b;
    if (y != 0 && ra == r) return a;
  } else if (w == 2 && h == 4) {
    if (x == 0 && ra == r) return a;
    if (x != 0 && rc == r) return c;
  }
  // Copying the left neighbour's reference as well makes matches 0 or 3, not 1, so the median
  // returns a itself.
  if (ra != kRefUnavailable && rb == kRefUnavailable && rc == kRefUnavailable) {
    b = c = a;
    rb = rc = ra;
  }
  const int matches = (ra == r) + (rb == r) + (rc == r);
  if (matches == 1) return ra == r ? a : rb == r ? b : c;
  return Mv{median3(a.x, b.x, c.x), median3(a.y, b.y, c.y)};
}

}  // namespace mb

namespace enc {

// Modes and references start at -1 because 0 is a valid value for both.
MbRecord MbRecord::fresh(int16_t slice_id, int qp) {
  MbRecord r;
  r.i4_modes.fill(-1);
  r.ref[0].fill(-1);
  r.ref[1].fill(-1);
  r.slice_id = slice_id;
  r.qp = static_cast<int8_t>(qp);
  return r;
}

}  // namespace enc
}  // namespace video_encoder
