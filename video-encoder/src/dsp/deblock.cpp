// Deblocking sample filters.
#include "dsp/deblock.h"

#include <algorithm>
#include <cstdlib>

namespace video_encoder::dsp::deblock {

// Smooths the samples on both sides of a block edge, one position at a time. Each position's
// strength picks the path: 0 skips it, 1 to 3 add a correction limited through TC0, and 4 replaces
// samples with weighted averages. Callers pass the alpha and beta thresholds, while TC0 is looked
// up here by index_a, which must be 0..51. Positions never read each other's results.
const std::array<uint8_t, 52> ALPHA = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const std::array<uint8_t, 52> BETA = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// The column is the strength less one. Rows 0 to 16 are all zero, which in luma leaves only the
// smoothness bonuses as room for change.
const std::array<std::array<uint8_t, 3>, 52> TC0 = {{
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},   {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
}};

namespace {

inline uint8_t clip1(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void luma_edge(uint8_t* pix, ptrdiff_t xs, ptrdiff_t ys, int alpha, int beta, const uint8_t bs[4],
               int index_a) {
  for (int i = 0; i < 16; ++i) {
    const int s = bs[i / 4];
    if (s == 0) continue;
    uint8_t* q = pix + i * ys;
    // The unfiltered samples are copied to locals first, because later formulas still need p0 and
    // q0 after those positions have been overwritten.
    const int p0 = q[-xs], p1 = q[-2 * xs], p2 = q[-3 * xs];
    const int q0 = q[0], q1 = q[xs], q2 = q[2 * xs];
    // Larger steps count as picture detail and stay. An alpha or beta of 0 turns filtering off,
    // since no absolute difference is below 0.
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
      continue;
    const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (s < 4) {
      const int tc0 = TC0[index_a][s - 1];
      const int tc = tc0 + (ap < beta) + (aq < beta);
      // With p1 = p0 = 100, q0 = q1 = 108 and tc = 3, this gives (32 - 8 + 4) >> 3 = 3, so the
      // edge becomes 103 and 105.
      const int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
      q[-xs] = clip1(p0 + delta);
      q[0] = clip1(q0 - delta);
      // No clip1 is needed: the unclamped result is an average of samples, and the clamp only
      // shortens the step towards it.
      if (ap < beta)
        q[-2 * xs] = static_cast<uint8_t>(
            p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
      if (aq < beta)
        q[xs] = static_cast<uint8_t>(
            q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
    } else {
      const int p3 = q[-4 * xs], q3 = q[3 * xs];
      // With alpha 40 the gap must be below 12 for the long filter.
      const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
      if (ap < beta && small) {
        q[-xs] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * xs] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * xs] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
      } else {
        q[-xs] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
      }
      // The q side decides by its own smoothness, so one side may change three samples and the
      // other only one.
      if (aq < beta && small) {
        q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[xs] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * xs] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
      } else {
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
      }
    }
  }
}

void chroma_edge(uint8_t* pix, ptrdiff_t xs, ptrdiff_t ys, int alpha, int beta, const uint8_t bs[4],
                 int index_a) {
  for (int i = 0; i < 8; ++i) {
    const int s = bs[i / 2];
    if (s == 0) continue;
    uint8_t* q = pix + i * ys;
    const int p0 = q[-xs], p1 = q[-2 * xs], q0 = q[0], q1 = q[xs];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
      continue;
    if (s < 4) {
      // Chroma has no smoothness bonus; the fixed 1 allows a small correction even where TC0 holds
      // 0.
      const int tc = TC0[index_a][s - 1] + 1;
      const int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
      q[-xs] = clip1(p0 + delta);
      q[0] = clip1(q0 - delta);
    } else {
      q[-xs] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
      q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
  }
}

}  // namespace video_encoder::dsp::deblock
