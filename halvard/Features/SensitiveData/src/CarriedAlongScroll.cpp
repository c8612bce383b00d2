/*
 * Extends a face track past its ends when the tracking lost the face while the page was scrolling.
 * scrollSteps turns one stripe's measured shifts into vertical moves, isScrolling judges whether a
 * stretch of them is fast enough, and carriedAlongScroll adds the moves up, forwards from the
 * track's last point and backwards from its first. The steps must be in time order, since both
 * walks stop at the first one that breaks the scroll.
 */
#include <halvard/sensitive_data/FaceCovers.h>

#include <algorithm>
#include <cmath>

namespace halvard::sensitive_data {

using geometry::Point;
using geometry::Rectangle;

std::vector<ScrollStep> scrollSteps(int64_t stripe, const ChangeTimeline& timeline) {
  std::vector<ScrollStep> steps;
  for (const ChangeSample& sample : timeline.samples) {
    // A sample that marks everything as changed gives no step, so it does not break a walk; a lost
    // shift gives a step without dy, which does.
    if (sample.isEverything) continue;
    ScrollStep step{double(sample.timeMs), std::nullopt};
    if (stripe >= 0 && size_t(stripe) < sample.stripeShiftsPx.size() &&
        sample.stripeShiftsPx[size_t(stripe)] != kNoShift) {
      // Shifts are kept in eighths of a pixel with the opposite sign: 24 becomes a move of -3
      // pixels.
      step.dy = double(sample.stripeShiftsPx[size_t(stripe)]) * -0.125;
    }
    steps.push_back(step);
  }
  return steps;
}

bool isScrolling(const std::vector<ScrollStep>& steps, double fromMs, double toMs) {
  double moved = 0;
  for (const ScrollStep& step : steps) {
    if (step.timeMs > fromMs && step.timeMs <= toMs) moved += std::fabs(step.dy.value_or(0));
  }
  // The mean speed must reach 0.2 pixels per millisecond, so a window of 100 ms needs 20 pixels;
  // moves up and down both add to it.
  return moved >= 0.2 * (toMs - fromMs);
}

FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>& steps,
                             const Rectangle& frameRect) {
  if (track.boxes.empty() || track.path.empty()) return track;
  const FaceTrack::PathPoint first = track.path.front(), last = track.path.back();
  const double tB = track.boxes.front().timeMs;
  const Rectangle& box = track.boxes.front().rect;
  double maxSide = 0;
  for (const FaceTrack::Box& b : track.boxes) {
    maxSide = std::max({maxSide, b.rect.width(), b.rect.height()});
  }
  // The incoming path's point nearest to the first box's time (the earliest of equals).
  Point atBox = track.path.front().point;
  double nearest = std::fabs(track.path.front().timeMs - tB);
  for (const FaceTrack::PathPoint& p : track.path) {
    if (std::fabs(p.timeMs - tB) < nearest) nearest = std::fabs(p.timeMs - tB), atBox = p.point;
  }
  const auto boxMeetsFrame = [&](const Point& at) {
    return box.offsetBy(at.x - atBox.x, at.y - atBox.y).intersects(frameRect);
  };

  FaceTrack out = track;
  if (track.isLostAtEnd && isScrolling(steps, last.timeMs - 100, last.timeMs)) {
    std::vector<FaceTrack::PathPoint> extension;
    double acc = 0;
    for (const ScrollStep& step : steps) {
      if (step.timeMs <= last.timeMs) continue;
      if (!step.dy || *step.dy == 0) break;
      acc += *step.dy;
      const Point at{last.point.x, last.point.y + acc};
      extension.push_back({step.timeMs, at});
      // The point that reaches the limit is already in the path, which thus ends at the first
      // place off the frame or a whole box side away.
      if (std::fabs(acc) >= maxSide || !boxMeetsFrame(at)) break;
    }
    if (!extension.empty()) {
      out.endMs = std::max(out.endMs, extension.back().timeMs);
      out.path.insert(out.path.end(), extension.begin(), extension.end());
    }
  }
  if (track.isLostAtStart && isScrolling(steps, first.timeMs, first.timeMs + 100)) {
    std::vector<const ScrollStep*> before;
    for (const ScrollStep& step : steps) {
      if (step.timeMs <= first.timeMs) before.push_back(&step);
    }
    std::vector<FaceTrack::PathPoint> extension;
    double acc = 0;
    // Walks back from the latest step: with steps at 100 and 133 ms, the latter moving by -10, a
    // first point at y 300 gives y 310 at 100 ms.
    for (size_t i = before.size(); i-- > 0;) {
      const ScrollStep& step = *before[i];
      if (!step.dy || *step.dy == 0) break;
      acc -= *step.dy;
      // Undoing a step's move gives the place at the step before it.
      const double timeMs = i > 0 ? before[i - 1]->timeMs : before[0]->timeMs - 16.666666666666668;
      const Point at{first.point.x, first.point.y + acc};
      extension.push_back({timeMs, at});
      if (std::fabs(acc) >= maxSide || !boxMeetsFrame(at)) break;
    }
    if (!extension.empty()) {
      std::reverse(extension.begin(), extension.end());
      out.startMs = std::min(out.startMs, extension.front().timeMs);
      out.path.insert(out.path.begin(), extension.begin(), extension.end());
    }
  }
  return out;
}

}  // namespace halvard::sensitive_data
