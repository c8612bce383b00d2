/*
 * Estimates how far the picture moved vertically between two frames from one value per row, and
 * checks a proposed move on the pixels. measureVerticalShift handles each quarter of the height
 * separately, searching coarsely and then row by row, passes its find to the isShiftConfirmed
 * callback, and lets the quarters vote. StripeShiftTest takes the same arguments as that callback
 * and compares luma inside one stripe an eighth of the frame wide. In both, a shift s matches
 * current row y with previous row y + s, so a positive shift means content moved up.
 */
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/ScrollMeasurement.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace halvard::sensitive_data {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int32_t kUnchanged = 0;
// Outside the range of shifts the search can produce, so it cannot be mistaken for a measured one.
constexpr int32_t kNoAnswer = std::numeric_limits<int32_t>::min();

// Mean |current[y] - previous[y + offset]| over rows [begin, end) that overlap; +inf when fewer
// than half the rows overlap.
double meanDifference(const int32_t* previous, const int32_t* current, int64_t length,
                      int64_t begin, int64_t end, int64_t offset) {
  // These bounds keep y + offset inside [0, length). With length 100 and offset 10, rows stop
  // before 90.
  const int64_t from = std::max(begin, -offset);
  const int64_t to = std::min(end, length - offset);
  const int64_t rows = to - from;
  if (rows < (end - begin) / 2 || rows <= 0) return kInfinity;
  double sum = 0;
  for (int64_t y = from; y < to; ++y) {
    sum += std::fabs(double(current[y]) - double(previous[y + offset]));
  }
  return sum / double(rows);
}

}  // namespace

// Returns eighths of a row, while previousShift and the shift given to isShiftConfirmed are in
// whole rows. Both coarse buffers are scratch space of at least height / 4 entries. The answer is
// 0 when nothing moved and kNoShift when the quarters give no usable answer.
int16_t measureVerticalShift(const int32_t* previous, const int32_t* current, int64_t height,
                             int64_t previousShift, int32_t* coarsePrevious, int32_t* coarseCurrent,
                             const ShiftConfirmation& isShiftConfirmed) {
  const int64_t q4 = height / 4;
  // Counted in coarse rows of four. A height of 800 gives q4 = 200 and maxOffset = 66, a reach of
  // 264 rows either way; the cap of 80 limits it to 320.
  const int64_t maxOffset = std::min<int64_t>(q4 / 3, 80);
  for (int64_t k = 0; k < q4; ++k) {
    coarsePrevious[k] =
        previous[4 * k] + previous[4 * k + 1] + previous[4 * k + 2] + previous[4 * k + 3];
    coarseCurrent[k] =
        current[4 * k] + current[4 * k + 1] + current[4 * k + 2] + current[4 * k + 3];
  }
  int32_t results[4];
  std::vector<double> coarse(size_t(2 * maxOffset + 1));
  for (int64_t q = 0; q < 4; ++q) {
    const int64_t a = (height * q) / 4;
    const int64_t b = (height * (q + 1)) / 4;
    const int64_t ca = (height * q) / 16;
    const int64_t cb = (height * (q + 1)) / 16;
    auto fine = [&](int64_t i) { return meanDifference(previous, current, height, a, b, i); };
    const double d0 = fine(0);
    // A quarter that already matches in place skips the whole search.
    if (d0 < 60) {
      results[q] = kUnchanged;
      continue;
    }
    double m = kInfinity;
    for (int64_t d = -maxOffset; d <= maxOffset; ++d) {
      coarse[size_t(d + maxOffset)] = meanDifference(coarsePrevious, coarseCurrent, q4, ca, cb, d);
      m = std::min(m, coarse[size_t(d + maxOffset)]);
    }
    int64_t chosen = 0;
    int64_t chosenDistance = std::numeric_limits<int64_t>::max();
    for (int64_t d = -maxOffset; d <= maxOffset; ++d) {
      // Repeating content such as list rows can match almost equally well at several offsets.
      // Every offset within 5% plus 1 of the minimum stays a candidate, and the one nearest the
      // previous shift wins.
      if (!(coarse[size_t(d + maxOffset)] <= 1.05 * m + 1)) continue;
      const int64_t distance = std::llabs(4 * d - previousShift);
      if (distance < chosenDistance) {
        chosen = d;
        chosenDistance = distance;
      }
    }
    int64_t best = 4 * chosen;
    double bestDifference = kInfinity;
    // The coarse step only knows the shift to a multiple of four, so every row offset up to four
    // away is tried on the full data.
    for (int64_t i = 4 * chosen - 4; i <= 4 * chosen + 4; ++i) {
      const double difference = fine(i);
      if (difference < bestDifference) {
        best = i;
        bestDifference = difference;
      }
    }
    // The match must remove most of the in-place difference: with d0 = 100, the best offset has to
    // come in under 35.
    if (best == 0 || !(bestDifference < 0.35 * d0)) {
      results[q] = kNoAnswer;
      continue;
    }
    if (!isShiftConfirmed(a, b, best)) {
      results[q] = kUnchanged;
      continue;
    }
    // The two neighbours place the minimum between rows. With best = 12 at difference 10, dMinus =
    // 30 and dPlus = 20, f is 10 / 40 = 0.25 and the result is 12.25 * 8 = 98.
    const double dMinus = fine(best - 1);
    const double dPlus = fine(best + 1);
    double f = 0;
    if (std::isfinite(dMinus) && std::isfinite(dPlus) && std::max(dMinus, dPlus) > bestDifference) {
      f = (dMinus - dPlus) / (2 * (std::max(dMinus, dPlus) - bestDifference));
      f = std::clamp(f, -0.5, 0.5);
    }
    results[q] = int32_t(std::round((double(best) + f) * 8));
  }

  std::vector<int32_t> moving;
  bool anyNoAnswer = false;
  for (int32_t r : results) {
    if (r == kNoAnswer) {
      anyNoAnswer = true;
    } else if (r != kUnchanged) {
      moving.push_back(r);
    }
  }
  if (moving.empty()) return anyNoAnswer ? kNoShift : 0;
  std::vector<int32_t> chosenGroup;
  // Shifts within 16 eighths, two rows, of v support it. Results 96, 98 and 240 give the group
  // {96, 98}, whose median by index 1 is 98. A lone moving quarter is accepted, but several that
  // all disagree are not.
  for (int32_t v : moving) {
    std::vector<int32_t> group;
    for (int32_t w : moving) {
      if (std::abs(w - v) <= 16) group.push_back(w);
    }
    if (group.size() > chosenGroup.size()) chosenGroup = group;
  }
  if (chosenGroup.size() >= 2 || moving.size() == 1) {
    std::sort(chosenGroup.begin(), chosenGroup.end());
    const int32_t median = chosenGroup[chosenGroup.size() / 2];
    return int16_t(std::clamp<int32_t>(median, -32767, 32767));
  }
  return kNoShift;
}

// With no previous luma there is nothing to compare, so the shift passes. If no pixel could be
// sampled, it fails.
bool StripeShiftTest::operator()(int64_t rowBegin, int64_t rowEnd, int64_t s) const {
  if (previousLuma == nullptr) return true;
  const int64_t w = (widthPx + 7) / 8;
  const int64_t x0 = stripe * w;
  const int64_t x1 = std::min((stripe + 1) * w, widthPx);
  int64_t same = 0, at = 0, below = 0, above = 0, n = 0;
  auto p = [&](int64_t x, int64_t y) -> int64_t { return previousLuma[y * previousRowBytes + x]; };
  // The margin of 3 leaves room for the comparison rows around y + s. For s = 10 and a height of
  // 100, the last y is at most 86, which reaches row 99.
  const int64_t yEnd = std::min(heightPx - s - 3, rowEnd);
  for (int64_t y = std::max(3 - s, rowBegin); y < yEnd; y += 3) {
    // The rows compared lie in the frame: y - 0 and y + s ± 3 are kept inside by the bounds.
    if (y < 0 || y >= heightPx) continue;
    for (int64_t x = x0; x < x1; x += 3) {
      const int64_t c = currentLuma[y * currentRowBytes + x];
      same += std::llabs(c - p(x, y));
      at += std::llabs(c - p(x, y + s));
      below += std::llabs(c - p(x, y + s - 3));
      above += std::llabs(c - p(x, y + s + 3));
      ++n;
    }
  }
  if (n == 0) return false;
  // The shifted match must beat the unshifted one by 3 times, or 8 times from 13 rows up. It must
  // also average under 6 levels per sample and beat the rows 3 above and below by 3 times, which
  // flat areas cannot do.
  const bool sharp = std::llabs(s) < 13 ? 3 * at < same : 8 * at < same;
  return at < 6 * n && sharp && 3 * at < std::min(below, above);
}

}  // namespace halvard::sensitive_data
