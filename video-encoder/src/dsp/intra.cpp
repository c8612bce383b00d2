// Intra 16x16, chroma and the Intra 8x8 reference filter.
#include "dsp/intra.h"

#include <cstdlib>
#include <cstring>

#include "dsp/area.h"
#include "dsp/scalar.h"

namespace video_encoder::dsp::intra {
namespace {

// Predicts 16x16 luma and 8x8 chroma blocks from the row above and the column to the left, and
// smooths the neighbours used for 8x8 prediction. Both predictors check the destination and the
// lengths of the available edges before writing, then branch on the mode. DC adapts to missing
// edges, while the other modes abort without the edges they need. Mode numbers differ between luma
// and chroma, so they cannot be interchanged.
void fill_rows(uint8_t* dst, size_t stride, int n, const uint8_t* row) {
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * stride, row, static_cast<size_t>(n));
}

// Unlike assert, this check also stays active when NDEBUG is defined.
void need(bool ok) {
  if (!ok) std::abort();
}

// The rows of a plane prediction, with a fixed width so that the compiler can vectorise them.
template <int N>
void plane_rows(int a, int b, int c, int centre, uint8_t* dst, size_t stride) {
  for (int y = 0; y < N; ++y) {
    // Holds the row's value at x = 0 with the rounding term for the shift by 5 included, so the
    // inner loop only adds b * x.
    const int start = a - b * centre + c * (y - centre) + 16;
    uint8_t* row = dst + y * stride;
    for (int x = 0; x < N; ++x) {
      const int v = (start + b * x) >> 5;
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// Plane prediction of an n x n block (n 16 or 8): scale 5 or 34, centre 7 or 3.
void plane(const EdgeRefs& e, uint8_t* dst, size_t stride, int n) {
  need(e.has_top && e.has_left);
  const int half = n / 2, scale = n == 16 ? 5 : 34, centre = half - 1;
  // Index -1 means the corner, which the last step of the gradient loop reads. EdgeRefs has no
  // flag for it, so top_left must be valid whenever plane mode is chosen.
  auto top = [&](int x) { return x < 0 ? e.top_left : e.top[x]; };
  auto left = [&](int y) { return y < 0 ? e.top_left : e.left[y]; };
  int h = 0, v = 0;
  for (int x = 0; x < half; ++x) {
    // Pairs samples mirrored around the centre, with weights growing outwards. For n = 8 the pairs
    // are (4, 2), (5, 1), (6, 0) and (7, corner).
    h += (x + 1) * (top(half + x) - top(half - 2 - x));
    v += (x + 1) * (left(half + x) - left(half - 2 - x));
  }
  // A top edge rising by 1 per sample gives h = 2 + 8 + 18 + 32 = 60 for n = 8, so b = (34 * 60 +
  // 32) >> 6 = 32, which is one level per column after the final shift by 5.
  const int b = (scale * h + 32) >> 6, c = (scale * v + 32) >> 6;
  const int a = 16 * (e.left[n - 1] + e.top[n - 1]);
  if (n == 16) {
    plane_rows<16>(a, b, c, centre, dst, stride);
  } else {
    plane_rows<8>(a, b, c, centre, dst, stride);
  }
}

int sum(std::span<const uint8_t> s, int from, int count) {
  int t = 0;
  for (int i = from; i < from + count; ++i) t += s[i];
  return t;
}

}  // namespace

void pred16x16(int mode, const EdgeRefs& e, std::span<uint8_t> dst, size_t stride) {
  check_area(dst.size(), stride, 16, 16);
  // Indexing a span is unchecked, so the lengths are verified here. An absent edge may be empty.
  need((!e.has_top || e.top.size() >= 16) && (!e.has_left || e.left.size() >= 16));
  uint8_t* d = dst.data();
  switch (mode) {
    case 0:
      need(e.has_top);
      fill_rows(d, stride, 16, e.top.data());
      break;
    case 1:
      need(e.has_left);
      for (int y = 0; y < 16; ++y) std::memset(d + y * stride, e.left[y], 16);
      break;
    case 2: {
      int dc = 128;
      if (e.has_top && e.has_left) {
        // Rounds the mean of 32 samples; with a single edge there are 16, hence the smaller offset
        // and shift.
        dc = (sum(e.top, 0, 16) + sum(e.left, 0, 16) + 16) >> 5;
      } else if (e.has_top) {
        dc = (sum(e.top, 0, 16) + 8) >> 4;
      } else if (e.has_left) {
        dc = (sum(e.left, 0, 16) + 8) >> 4;
      }
      for (int y = 0; y < 16; ++y) std::memset(d + y * stride, dc, 16);
      break;
    }
    case 3:
      plane(e, d, stride, 16);
      break;
    default:
      std::abort();
  }
}

void pred_chroma8x8(int mode, const EdgeRefs& e, std::span<uint8_t> dst, size_t stride) {
  check_area(dst.size(), stride, 8, 8);
  need((!e.has_top || e.top.size() >= 8) && (!e.has_left || e.left.size() >= 8));
  uint8_t* d = dst.data();
  switch (mode) {
    case 0: {
      const int st0 = e.has_top ? sum(e.top, 0, 4) : 0, st1 = e.has_top ? sum(e.top, 4, 4) : 0;
      const int sl0 = e.has_left ? sum(e.left, 0, 4) : 0, sl1 = e.has_left ? sum(e.left, 4, 4) : 0;
      int q[4];  // top-left, top-right, bottom-left, bottom-right
      if (e.has_top && e.has_left) {
        // With both edges, the diagonal quadrants average both, while the other two use only the
        // edge they touch. A top of 100 and a left of 60 give 80, 100, 60 and 80.
        q[0] = (st0 + sl0 + 4) >> 3;
        q[1] = (st1 + 2) >> 2;
        q[2] = (sl1 + 2) >> 2;
        q[3] = (st1 + sl1 + 4) >> 3;
      } else if (e.has_top) {
        q[0] = q[2] = (st0 + 2) >> 2;
        q[1] = q[3] = (st1 + 2) >> 2;
      } else if (e.has_left) {
        q[0] = q[1] = (sl0 + 2) >> 2;
        q[2] = q[3] = (sl1 + 2) >> 2;
      } else {
        q[0] = q[1] = q[2] = q[3] = 128;
      }
      for (int y = 0; y < 8; ++y) {
        // Rows 0 to 3 take q[0] and q[1], rows 4 to 7 take q[2] and q[3].
        std::memset(d + y * stride, q[(y / 4) * 2], 4);
        std::memset(d + y * stride + 4, q[(y / 4) * 2 + 1], 4);
      }
      break;
    }
    case 1:
      need(e.has_left);
      for (int y = 0; y < 8; ++y) std::memset(d + y * stride, e.left[y], 8);
      break;
    case 2:
      need(e.has_top);
      fill_rows(d, stride, 8, e.top.data());
      break;
    case 3:
      plane(e, d, stride, 8);
      break;
    default:
      std::abort();
  }
}

IntraEdges filter8x8_edge(const IntraEdges& e) {
  // Reads come from e and writes go to f, so no sample is filtered from an already filtered
  // neighbour. Flags and absent edges carry over unchanged.
  IntraEdges f = e;
  const int tl = e.top_left;
  if (e.has_top) {
    f.top[0] = static_cast<uint8_t>(e.has_top_left ? (tl + 2 * e.top[0] + e.top[1] + 2) >> 2
                                                   : (3 * e.top[0] + e.top[1] + 2) >> 2);
    // Runs through the above-right half too, so those samples must be filled even when
    // has_top_right is false.
    for (int x = 1; x < 15; ++x) {
      f.top[x] = static_cast<uint8_t>((e.top[x - 1] + 2 * e.top[x] + e.top[x + 1] + 2) >> 2);
    }
    // The end sample stands in for its missing neighbour: 10 followed by 20 gives (10 + 60 + 2) >>
    // 2 = 18.
    f.top[15] = static_cast<uint8_t>((e.top[14] + 3 * e.top[15] + 2) >> 2);
  }
  // A corner with neither edge beside it keeps its value.
  if (e.has_top_left) {
    if (e.has_top && e.has_left) {
      f.top_left = static_cast<uint8_t>((e.top[0] + 2 * tl + e.left[0] + 2) >> 2);
    } else if (e.has_top) {
      f.top_left = static_cast<uint8_t>((3 * tl + e.top[0] + 2) >> 2);
    } else if (e.has_left) {
      f.top_left = static_cast<uint8_t>((3 * tl + e.left[0] + 2) >> 2);
    }
  }
  if (e.has_left) {
    f.left[0] = static_cast<uint8_t>(e.has_top_left ? (tl + 2 * e.left[0] + e.left[1] + 2) >> 2
                                                    : (3 * e.left[0] + e.left[1] + 2) >> 2);
    for (int y = 1; y < 7; ++y) {
      f.left[y] = static_cast<uint8_t>((e.left[y - 1] + 2 * e.left[y] + e.left[y + 1] + 2) >> 2);
    }
    f.left[7] = static_cast<uint8_t>((e.left[6] + 3 * e.left[7] + 2) >> 2);
  }
  return f;
}

}  // namespace video_encoder::dsp::intra
