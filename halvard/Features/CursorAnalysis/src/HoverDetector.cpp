/*
 * Decides whether a frame shows a hover change by running a chain of tests, each of which can
 * reject it. The pointer must have moved freely with no click nearby in time, and the pixels
 * around it must have changed together since a reference frame. Those pixels must also have been
 * still before that, and a shift of the picture must not account for the difference. compare
 * supplies the pixel statistics for two of these tests, and isExplainedByScrolling makes the last
 * one.
 */
#include "halvard/cursor_analysis/HoverDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace halvard::cursor_analysis {

namespace {

// Halves away from zero, as everywhere in the detector.
long nearest(double x) { return std::lround(x); }

// Signed differences, later frame minus earlier. The quarter is 0 to 3: 2 is added for the lower
// half and 1 for the right half, so below-left is 2.
struct Delta {
  int y, cb, cr;
  int quarter;
};

// Takes a copy because nth_element reorders it. The list must not be empty, and an even count
// yields the upper middle value: {1, 2, 3, 4} gives 3.
int median(std::vector<int> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
  return values[middle];
}

}  // namespace

HoverDetector::HoverDetector() : settings_(Settings{}) {}

std::optional<HoverDetector::Change> HoverDetector::change(const media::YCbCrFrame& frame,
                                                           const History& history,
                                                           geometry::Point cursorPx,
                                                           double pixelsPerPoint,
                                                           const CursorPath& path) const {
  const Settings& s = settings_;
  const double t = frame.timeMs();
  if (path.freeMovementPt(t, s.movementWindowMs) < s.minimumMovementPt) return std::nullopt;
  // Both ends are inclusive: with the default settings a frame at 1000 is rejected by a click from
  // 700 to 1080. Clicks after the frame count as well, since the path holds the whole session.
  for (double click : path.clickTimesMs()) {
    if (click >= t - s.clickExclusionBeforeMs && click <= t + s.clickExclusionAfterMs) {
      return std::nullopt;
    }
  }
  if (history.empty()) return std::nullopt;
  const media::YCbCrFrame* reference = nullptr;
  const media::YCbCrFrame* settled = nullptr;
  // Walks from newest to oldest, so each role goes to the latest frame that is old enough. By
  // default, for a frame at 1000, the reference is the latest at or before 880 and the settled
  // frame the latest at or before 730. With sparse frames both can be the same one.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!reference && (*it)->timeMs() <= t - s.referenceLagMs) reference = *it;
    if (!settled && (*it)->timeMs() <= t - s.referenceLagMs - s.settledForMs) {
      settled = *it;
      break;
    }
  }
  if (!reference || !settled) return std::nullopt;
  const ProbeComparison p = compare(*reference, frame, cursorPx, pixelsPerPoint);
  if (!(p.changedFraction >= s.minimumChangedFraction &&
        p.coherentFraction >= s.minimumCoherentFraction)) {
    return std::nullopt;
  }
  // The change has to surround the pointer: one that covers only the left or right half reaches
  // two quarters and fails the default minimum of three.
  int quarters = 0;
  for (double f : p.quarterCoherentFractions) {
    if (f >= s.minimumQuarterCoherentFraction) ++quarters;
  }
  if (quarters < s.minimumSurroundingQuarters) return std::nullopt;
  // The spot must have been nearly still between the two earlier frames, which rules out video or
  // animation already running there. If one frame fills both roles, there is nothing to compare.
  if (settled != reference) {
    const ProbeComparison q = compare(*settled, *reference, cursorPx, pixelsPerPoint);
    if (!(q.changedFraction <= s.maximumSettledChangedFraction)) return std::nullopt;
  }
  // Placed last because it sums over its area again for every shift it tries.
  if (isExplainedByScrolling(*reference, frame, cursorPx, pixelsPerPoint)) return std::nullopt;
  return Change{t, cursorPx, p.changedFraction};
}

HoverDetector::ProbeComparison HoverDetector::compare(const media::YCbCrFrame& a,
                                                      const media::YCbCrFrame& b,
                                                      geometry::Point aroundPx,
                                                      double pixelsPerPoint) const {
  const Settings& s = settings_;
  ProbeComparison result;
  // At one pixel per point the default radius is 8, a square of 17 by 17 pixels; the minimum of 2
  // keeps a usable square at small scales.
  const long r = std::max(2L, nearest(s.probeRadiusPt * pixelsPerPoint));
  const long cx = nearest(aroundPx.x), cy = nearest(aroundPx.y);
  // Clipped to the bounds of b alone, so a must be at least as large. A pointer too far outside
  // leaves no pixels, and the zero fractions returned then fail the default minimums in change.
  const long x0 = std::max(0L, cx - r), x1 = std::min(cx + r, static_cast<long>(b.width()) - 1);
  const long y0 = std::max(0L, cy - r), y1 = std::min(cy + r, static_cast<long>(b.height()) - 1);
  if (x1 < x0 || y1 < y0) return result;
  std::array<long, 4> quarterTotals{};
  long total = 0;
  std::vector<Delta> changed;
  for (long y = y0; y <= y1; ++y) {
    for (long x = x0; x <= x1; ++x) {
      const int quarter = (y >= cy ? 2 : 0) + (x >= cx ? 1 : 0);
      ++total;
      ++quarterTotals[quarter];
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      const int dy = b.lumaAt(xi, yi) - a.lumaAt(xi, yi);
      const auto [bcb, bcr] = b.chromaAt(xi, yi);
      const auto [acb, acr] = a.chromaAt(xi, yi);
      const int dcb = bcb - acb, dcr = bcr - acr;
      // The three channels add up: differences of 6, -2 and 2 make 10 and just reach the default
      // threshold.
      if (std::abs(dy) + std::abs(dcb) + std::abs(dcr) >= s.pixelChangeThreshold) {
        changed.push_back({dy, dcb, dcr, quarter});
      }
    }
  }
  if (changed.empty()) return result;
  std::vector<int> ys, cbs, crs;
  for (const Delta& d : changed) {
    ys.push_back(d.y);
    cbs.push_back(d.cb);
    crs.push_back(d.cr);
  }
  const int my = median(ys), mcb = median(cbs), mcr = median(crs);
  // The allowed spread grows with the typical change: medians of 40, 0 and 0 allow 14, while a sum
  // of 10 would give 4 and is raised to the minimum of 6.
  const long tolerance =
      std::max(static_cast<long>(s.minimumCoherenceTolerance),
               nearest(s.coherenceTolerance01 * (std::abs(my) + std::abs(mcb) + std::abs(mcr))));
  std::array<long, 4> quarterCoherent{};
  long coherent = 0;
  for (const Delta& d : changed) {
    if (std::abs(d.y - my) + std::abs(d.cb - mcb) + std::abs(d.cr - mcr) <= tolerance) {
      ++coherent;
      ++quarterCoherent[d.quarter];
    }
  }
  for (int q = 0; q < 4; ++q) {
    // Divided by all probed pixels of the quarter, not just the changed ones; a quarter clipped
    // away entirely counts as 0.
    result.quarterCoherentFractions[q] =
        quarterTotals[q] ? static_cast<double>(quarterCoherent[q]) / quarterTotals[q] : 0;
  }
  result.changedFraction = static_cast<double>(changed.size()) / total;
  result.coherentFraction = static_cast<double>(coherent) / total;
  return result;
}

bool HoverDetector::isExplainedByScrolling(const media::YCbCrFrame& a, const media::YCbCrFrame& b,
                                           geometry::Point aroundPx, double pixelsPerPoint) const {
  const Settings& s = settings_;
  const long radius = nearest(s.scrollProbeRadiusPt * pixelsPerPoint);
  const long maxShift = nearest(s.maximumScrollPt * pixelsPerPoint);
  const long step = std::max(1L, nearest(pixelsPerPoint));
  const long cx = nearest(aroundPx.x), cy = nearest(aroundPx.y);
  // Inset by the largest shift so that shifted reads stay inside the frame. Close to an edge no
  // area may be left, and scrolling is then ruled out: at one pixel per point, a pointer at x = 5
  // gives x0 = 32 and x1 = 29 at most.
  const long x0 = std::max(maxShift, cx - radius);
  const long x1 = std::min(cx + radius, static_cast<long>(b.width()) - 1 - maxShift);
  const long y0 = std::max(maxShift, cy - radius);
  const long y1 = std::min(cy + radius, static_cast<long>(b.height()) - 1 - maxShift);
  if (x0 >= x1 || y0 >= y1) return false;
  // Summed brightness difference if the content of a had moved by (dx, dy), sampled about once per
  // point in each direction.
  const auto difference = [&](long dx, long dy) {
    long sum = 0;
    for (long y = y0; y <= y1; y += step) {
      for (long x = x0; x <= x1; x += step) {
        sum += std::abs(b.lumaAt(static_cast<int>(x), static_cast<int>(y)) -
                        a.lumaAt(static_cast<int>(x - dx), static_cast<int>(y - dy)));
      }
    }
    return sum;
  };
  const long base = difference(0, 0);
  // Equal brightness at the sampled points leaves nothing for a shift to explain, for instance
  // when only the colour changed.
  if (base == 0) return false;
  long best = base;
  // Tries vertical and horizontal shifts separately, never a diagonal one.
  for (long shift = -maxShift; shift <= maxShift; shift += step) {
    if (shift == 0) continue;
    best = std::min({best, difference(0, shift), difference(shift, 0)});
  }
  // By default the best shift must remove more than half of the difference: with a base of 1000, a
  // best of 499 counts as scrolling and 500 does not.
  return static_cast<double>(best) < s.scrollExplainedResidual01 * static_cast<double>(base);
}

}  // namespace halvard::cursor_analysis
