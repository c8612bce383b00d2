/*
 * Filters a session's mouse events once, in the constructor, and answers later questions from the
 * two stored lists. Moved events alone create movement spans and count as free movement, while
 * dragged events still supply positions. The lookups rely on the moves being sorted by time, which
 * is not checked here.
 */
#include "halvard/cursor_analysis/CursorPath.h"

#include <algorithm>
#include <cmath>

namespace halvard::cursor_analysis {

namespace {

using Case = recordings::MouseEvent::Kind::Case;

bool isMoved(const recordings::MouseEvent& e) { return e.kind.kind() == Case::kMoved; }

}  // namespace

CursorPath::CursorPath(const std::vector<recordings::MouseEvent>& moves,
                       const std::vector<recordings::MouseEvent>& clicks) {
  for (const auto& e : moves) {
    if (e.kind.kind() == Case::kMoved || e.kind.kind() == Case::kDragged) moves_.push_back(e);
  }
  for (const auto& e : clicks) {
    if (e.kind.kind() == Case::kDown || e.kind.kind() == Case::kUp) {
      clickTimesMs_.push_back(e.timeMs);
    }
  }
}

std::vector<MovementSpan> CursorPath::movementSpans(double joinGapMs, double tailMs) const {
  std::vector<MovementSpan> spans;
  for (const auto& e : moves_) {
    if (!isMoved(e)) continue;
    // endMs already includes the tail, so the gap is measured from there: with a gap of 1000 and a
    // tail of 150, a move at 0 is joined by one at 1150 but not by one at 1151.
    if (!spans.empty() && e.timeMs - spans.back().endMs <= joinGapMs) {
      spans.back().endMs = e.timeMs + tailMs;
    } else {
      spans.push_back({e.timeMs, e.timeMs + tailMs});
    }
  }
  return spans;
}

std::optional<geometry::Point> CursorPath::position(double atMs) const {
  if (moves_.empty() || atMs < moves_.front().timeMs) return std::nullopt;
  // Finds the first move strictly after atMs. Of several moves at the same time the last one
  // therefore supplies the position, and k is at least 1 because of the check above.
  const auto later = std::upper_bound(moves_.begin(), moves_.end(), atMs,
                                      [](double t, const auto& e) { return t < e.timeMs; });
  const auto k = static_cast<std::size_t>(later - moves_.begin());
  if (k == moves_.size()) return moves_.back().position;
  const auto& a = moves_[k - 1];
  const auto& b = moves_[k];
  // The floor keeps the divisor from getting tiny when two moves are less than a microsecond
  // apart.
  const double f = (atMs - a.timeMs) / std::max(0.001, b.timeMs - a.timeMs);
  return geometry::Point{a.position.x + (b.position.x - a.position.x) * f,
                         a.position.y + (b.position.y - a.position.y) * f};
}

double CursorPath::freeMovementPt(double endingAtMs, double windowMs) const {
  double sum = 0;
  const recordings::MouseEvent* previous = nullptr;
  for (const auto& e : moves_) {
    // The extra 50 ms admits a move only as the starting point of a segment; the test below still
    // requires the segment's end to lie inside the window.
    if (!(e.timeMs > endingAtMs - windowMs - 50 && e.timeMs <= endingAtMs)) continue;
    if (previous && isMoved(e) && e.timeMs > endingAtMs - windowMs) {
      sum += std::hypot(e.position.x - previous->position.x, e.position.y - previous->position.y);
    }
    // Updated for drags too, so a move after a drag is measured from where the drag ended.
    previous = &e;
  }
  return sum;
}

}  // namespace halvard::cursor_analysis
