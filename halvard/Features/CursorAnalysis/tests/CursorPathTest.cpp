/*
 * Checks CursorPath on small hand-made event lists, with expected values that can be worked out by
 * hand. The cases concentrate on boundaries: gaps exactly at the limit, events at equal times, and
 * drags mixed in with moves.
 */
#include "halvard/cursor_analysis/CursorPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvard::cursor_analysis {
namespace {

using recordings::MouseEvent;
using Kind = MouseEvent::Kind;

MouseEvent at(Kind kind, double t, double x, double y = 0) {
  return MouseEvent(std::move(kind), t, {x, y}, "arrow");
}

TEST(CursorPath, KeepsMovesAndClicksOnly) {
  // Each list has its own filter: a press among the moves is dropped, and so is a move among the
  // clicks.
  const CursorPath path({at(Kind::moved(), 0, 1), at(Kind::down(), 1, 1), at(Kind::dragged(), 2, 2),
                         at(Kind::other("scroll"), 3, 3)},
                        {at(Kind::down(), 5, 0), at(Kind::moved(), 6, 0), at(Kind::up(), 7, 0)});
  EXPECT_EQ(path.moves().size(), 2u);
  EXPECT_EQ(path.clickTimesMs(), (std::vector<double>{5, 7}));
}

TEST(CursorPath, JoinsMovementSpansWithinTheGapAndIgnoresDragging) {
  const CursorPath path(
      {at(Kind::moved(), 0, 0), at(Kind::moved(), 100, 0), at(Kind::dragged(), 2000, 0),
       at(Kind::moved(), 1250, 0), at(Kind::moved(), 3000, 0)},
      {});
  // 1250 - (100 + 150) = 1000: joins exactly at the gap; 3000 - 1400 > 1000 does not.
  EXPECT_EQ(path.movementSpans(1000, 150), (std::vector<MovementSpan>{{0, 1400}, {3000, 3150}}));
  // Dragging alone gives no span at all.
  EXPECT_TRUE(CursorPath({at(Kind::dragged(), 0, 0)}, {}).movementSpans(1000, 150).empty());
}

TEST(CursorPath, InterpolatesThePosition) {
  const CursorPath path({at(Kind::moved(), 100, 0), at(Kind::dragged(), 200, 10, 20),
                         at(Kind::moved(), 200, 30), at(Kind::moved(), 200.0005, 40)},
                        {});
  // At 200 two events coincide and the later one, at 30, wins. At 200.00025 the moves are 0.0005
  // ms apart, so the 0.001 floor applies: f = 0.00025 / 0.001 = 0.25, and 30 + 10 * 0.25 = 32.5.
  const struct {
    double t;
    std::optional<double> x;
  } cases[] = {{99, std::nullopt}, {100, 0}, {150, 5}, {200, 30}, {200.00025, 32.5}, {500, 40}};
  for (const auto& c : cases) {
    const auto p = path.position(c.t);
    ASSERT_EQ(p.has_value(), c.x.has_value()) << c.t;
    if (p) {
      EXPECT_NEAR(p->x, *c.x, 1e-9) << c.t;
    }
  }
  // Without moves there is no position at any time.
  EXPECT_FALSE(CursorPath({}, {}).position(0));
}

TEST(CursorPath, MeasuresFreeMovementOfMovedSegmentsInTheWindow) {
  const CursorPath path(
      {at(Kind::moved(), 820, 0), at(Kind::moved(), 860, 3), at(Kind::dragged(), 900, 100),
       at(Kind::moved(), 950, 104), at(Kind::moved(), 1000, 104, 3)},
      {});
  // Window (850, 1000]: 820 -> 860 counts (starts up to 50 ms before), the drag does not, and
  // the segment from the drag's end to 950 does.
  EXPECT_DOUBLE_EQ(path.freeMovementPt(1000, 150), 3 + 4 + 3);
  // The window is now (970, 1000]. The move at 950 falls in the 50 ms before it and serves only as
  // a start, leaving the last segment of length 3.
  EXPECT_DOUBLE_EQ(path.freeMovementPt(1000, 30), 3);
}

}  // namespace
}  // namespace halvard::cursor_analysis
