// CursorPath: a session's recorded pointer path: where the mouse moved, where the pointer was at
// a time, and how far it moved just before a time.
#pragma once

#include <vector>

#include <halvard/geometry/Point.h>
#include <halvard/recordings/MouseEvent.h>

namespace halvard::cursor_analysis {

// A closed range of session milliseconds.
struct MovementSpan {
  double startMs = 0;
  double endMs = 0;
  friend bool operator==(const MovementSpan&, const MovementSpan&) = default;
};

// An immutable value over the events handed in (times in session milliseconds, sorted).
class CursorPath {
 public:
  // Keeps the moved and dragged events of `moves` and the times of the down and up events of
  // `clicks`, in the order given.
  CursorPath(const std::vector<recordings::MouseEvent>& moves,
             const std::vector<recordings::MouseEvent>& clicks);

  const std::vector<recordings::MouseEvent>& moves() const { return moves_; }
  const std::vector<double>& clickTimesMs() const { return clickTimesMs_; }

  // Spans [first move, last move + tailMs] of moved events (dragging neither starts nor extends
  // one); a move at most joinGapMs after a span's end extends it.
  std::vector<MovementSpan> movementSpans(double joinGapMs, double tailMs) const;
  // Interpolated between the moves around t; the last position after the last move; none
  // before the first move or without moves.
  std::optional<geometry::Point> position(double atMs) const;
  // The length of the moved segments ending in (t - windowMs, t], the first possibly starting at
  // a move up to 50 ms before the window.
  double freeMovementPt(double endingAtMs, double windowMs) const;

 private:
  std::vector<recordings::MouseEvent> moves_;
  std::vector<double> clickTimesMs_;
};

}  // namespace halvard::cursor_analysis
