/*
 * Turns a tracked face into a square cover that moves in few, straight stretches. steadyFaceCover
 * works out at each path time how large the cover must be and how far its centre may stray, and
 * steadiestPath draws a path through those ranges, first for the size, then for x and y. The size
 * has to come first because the slack of the centre follows from it. Vertical ranges are taken
 * relative to the page's scroll, which is added back at the end.
 */
#include <halvard/sensitive_data/FaceCovers.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvard::sensitive_data {

using geometry::Point;
using geometry::Rectangle;

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct SlopeRange {
  double low = -kUnbounded;
  double high = kUnbounded;
  // Flat when a flat line fits, else the middle of the slopes that fit.
  double chosen() const {
    if (low <= 0 && 0 <= high) return 0;
    if (!std::isfinite(low) || !std::isfinite(high)) return 0;
    return (low + high) / 2;
  }
};

// The track's path point at a time, interpolated along the sorted path (strictly increasing).
Point pointAt(const std::vector<FaceTrack::PathPoint>& path, double timeMs) {
  const auto after = std::find_if(
      path.begin(), path.end(), [&](const FaceTrack::PathPoint& p) { return p.timeMs >= timeMs; });
  if (after == path.end()) return path.back().point;
  if (after == path.begin()) return after->point;
  const FaceTrack::PathPoint& a = *(after - 1);
  const double f = (timeMs - a.timeMs) / (after->timeMs - a.timeMs);
  return {a.point.x + (after->point.x - a.point.x) * f,
          a.point.y + (after->point.y - a.point.y) * f};
}

}  // namespace

std::vector<SteadyPoint> steadiestPath(const std::vector<double>& timesMs,
                                       const std::vector<double>& lows,
                                       const std::vector<double>& highs) {
  const size_t n = timesMs.size();
  if (n == 0) return {};
  // An empty interval (low above high) is taken as its middle point, so the walk always ends.
  std::vector<double> lo(n), hi(n);
  for (size_t i = 0; i < n; ++i) {
    lo[i] = lows[i], hi[i] = highs[i];
    if (!(lo[i] <= hi[i])) lo[i] = hi[i] = (lows[i] + highs[i]) / 2;
  }
  if (n == 1) return {{timesMs[0], (lo[0] + hi[0]) / 2}};
  // The start value is the middle of what the leading intervals have in common, so the path can
  // begin flat for as long as one value fits them.
  double low = lo[0], high = hi[0];
  for (size_t i = 1; i < n; ++i) {
    const double nextLow = std::max(low, lo[i]), nextHigh = std::min(high, hi[i]);
    if (nextLow > nextHigh) break;
    low = nextLow, high = nextHigh;
  }
  std::vector<SteadyPoint> path{{timesMs[0], (low + high) / 2}};
  SlopeRange range;
  size_t k = 0;
  for (size_t j = 1; j < n;) {
    const SteadyPoint last = path.back();
    const double dt = timesMs[j] - last.timeMs;
    if (dt <= 0) {
      ++j;
      continue;
    }
    // Keeps the slopes from the last knot that pass through the intervals read since. When none is
    // left, a knot is set at the last time that fitted and the walk restarts behind it. With times
    // 0, 100, 200 and intervals [0, 2], [0, 2], [5, 7] the start is 1; the interval at 200 needs
    // slopes 0.02 to 0.03 but -0.01 to 0.01 are left, so a knot of 1 goes at 100 and the last
    // piece ends at 6.
    const SlopeRange narrowed{std::max(range.low, (lo[j] - last.value) / dt),
                              std::min(range.high, (hi[j] - last.value) / dt)};
    if (narrowed.high >= narrowed.low) {
      range = narrowed;
      k = j++;
      continue;
    }
    const double s = range.chosen();
    path.push_back({timesMs[k], last.value + s * (timesMs[k] - last.timeMs)});
    range = SlopeRange{};
    j = k + 1;
  }
  const SteadyPoint last = path.back();
  if (timesMs[n - 1] > last.timeMs) {
    path.push_back({timesMs[n - 1], last.value + range.chosen() * (timesMs[n - 1] - last.timeMs)});
  }
  return path;
}

double valueOf(const std::vector<SteadyPoint>& path, double timeMs) {
  const auto after = std::find_if(path.begin(), path.end(),
                                  [&](const SteadyPoint& p) { return p.timeMs >= timeMs; });
  if (after == path.end()) return path.back().value;
  if (after == path.begin()) return after->value;
  const SteadyPoint& a = *(after - 1);
  return a.value +
         (after->value - a.value) * (timeMs - a.timeMs) / std::max(after->timeMs - a.timeMs, 1e-9);
}

std::vector<FaceCoverKeyframe> steadyFaceCover(const FaceTrack& track,
                                               const std::vector<ScrollStep>& steps) {
  if (track.path.empty() || track.boxes.empty()) return {};
  std::vector<FaceTrack::PathPoint> sorted = track.path;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FaceTrack::PathPoint& a, const FaceTrack::PathPoint& b) {
                     return a.timeMs < b.timeMs;
                   });
  std::vector<FaceTrack::PathPoint> path;
  // Of points with equal times the first in the track's order stays. pointAt divides by the time
  // between neighbours, so that must not be zero.
  for (const FaceTrack::PathPoint& p : sorted) {
    if (path.empty() || p.timeMs > path.back().timeMs) path.push_back(p);
  }
  const size_t m = path.size();

  std::vector<FaceTrack::Box> relative;
  for (const FaceTrack::Box& box : track.boxes) {
    const Point at = pointAt(path, box.timeMs);
    // Held relative to the path point at the box's own time, so that boxes from different moments
    // can be united although the face moved in between.
    relative.push_back({box.timeMs, box.rect.offsetBy(-at.x, -at.y)});
  }
  std::vector<double> times(m), sides(m), centreX(m), centreY(m);
  for (size_t i = 0; i < m; ++i) {
    const double t = path[i].timeMs;
    Rectangle face = Rectangle::null();
    for (const FaceTrack::Box& box : relative) {
      if (std::fabs(box.timeMs - t) <= 1500) face = face.united(box.rect);
    }
    if (face.isNull()) {
      const FaceTrack::Box* nearest = &relative.front();
      for (const FaceTrack::Box& box : relative) {
        if (std::fabs(box.timeMs - t) < std::fabs(nearest->timeMs - t)) nearest = &box;
      }
      face = nearest->rect;
    }
    face = face.offsetBy(path[i].point.x, path[i].point.y);
    times[i] = t;
    sides[i] = std::max(face.width(), face.height());
    centreX[i] = face.minX() + face.width() / 2;
    centreY[i] = face.minY() + face.height() / 2;
  }

  std::vector<double> lows(m), highs(m);
  for (size_t i = 0; i < m; ++i) lows[i] = sides[i] * 1.12, highs[i] = sides[i] * 1.3;
  const std::vector<SteadyPoint> size = steadiestPath(times, lows, highs);
  std::vector<double> slack(m);
  for (size_t i = 0; i < m; ++i) {
    // How far the centre may stray on one axis with the face still inside the square. For a side
    // of 100 and a cover of 120 this is 20 * 0.65 / 1.414, about 9.2, which stays below the 10 the
    // cover has to spare on either side.
    slack[i] = (valueOf(size, times[i]) - sides[i]) * 0.65 / std::sqrt(2.0);
  }
  for (size_t i = 0; i < m; ++i) lows[i] = centreX[i] - slack[i], highs[i] = centreX[i] + slack[i];
  const std::vector<SteadyPoint> x = steadiestPath(times, lows, highs);

  // The page's accumulated vertical move; where a step measured none, the face's own move.
  std::vector<SteadyPoint> scroll{{times[0], 0}};
  double previous = times[0];
  for (const ScrollStep& step : steps) {
    if (step.timeMs <= times[0] || step.timeMs > times[m - 1]) continue;
    // The sum runs in the order of the steps, and valueOf searches it by time, so the steps must
    // come in time order.
    const double d = step.dy ? *step.dy : pointAt(path, step.timeMs).y - pointAt(path, previous).y;
    scroll.push_back({step.timeMs, scroll.back().value + d});
    previous = step.timeMs;
  }
  std::vector<double> scrollAt(m);
  for (size_t i = 0; i < m; ++i) {
    scrollAt[i] = valueOf(scroll, times[i]);
    // Taking the scroll out leaves the face's place on the page. A face going from y 300 to 200
    // while the page scrolls by -100 stays at 300 here and gets a flat path.
    lows[i] = centreY[i] - slack[i] - scrollAt[i];
    highs[i] = centreY[i] + slack[i] - scrollAt[i];
  }
  const std::vector<SteadyPoint> y = steadiestPath(times, lows, highs);

  std::vector<FaceCoverKeyframe> keyframes;
  for (size_t i = 0; i < m; ++i) {
    const double side = valueOf(size, times[i]);
    const Rectangle square(valueOf(x, times[i]) - side / 2,
                           valueOf(y, times[i]) + scrollAt[i] - side / 2, side, side);
    if (!keyframes.empty()) {
      const Rectangle& last = keyframes.back().rect;
      // Compared with the last keyframe kept, not the last time looked at, so a slow drift still
      // adds up to a new keyframe.
      if (std::fabs(last.minX() - square.minX()) < 0.5 &&
          std::fabs(last.minY() - square.minY()) < 0.5 &&
          std::fabs(last.width() - square.width()) < 0.5) {
        continue;
      }
    }
    keyframes.push_back({times[i], square});
  }
  return keyframes;
}

}  // namespace halvard::sensitive_data
