/*
 * Checks HoverDetector against frames computed in memory, so each expected answer follows from
 * known pixels. flat() and page() paint the frames, and movingPath() supplies the pointer's track
 * and clicks. The tests go from the parts to the whole: compare() on probe squares,
 * isExplainedByScrolling() on page pairs, then change(), which takes a frame, its history and a
 * pointer path together.
 */
#include "halvard/cursor_analysis/HoverDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace halvard::cursor_analysis {
namespace {

using media::YCbCrFrame;
using recordings::MouseEvent;
using Kind = MouseEvent::Kind;

constexpr int kW = 200, kH = 160;

// Every pixel is alike, so two flat frames differ equally everywhere and the fractions expected of
// them are exactly 0 or 1.
YCbCrFrame flat(double t, std::uint8_t y, std::uint8_t cb = 128, std::uint8_t cr = 128) {
  return YCbCrFrame(kW, kH, t, [=](int, int) { return YCbCrFrame::Sample{y, cb, cr}; });
}

// A grey page with a box at (80..120, 60..100) that may be lit.
YCbCrFrame page(double t, bool lit, int shiftY = 0) {
  return YCbCrFrame(kW, kH, t, [=](int x, int y) {
    // A positive shift moves the content down: with 7, row 67 shows what row 60 showed. The
    // stripes repeat every 6 rows, so a shift of 6 would look unchanged below the top rows, while
    // 7 does not.
    const int yy = y - shiftY;
    if (lit && x >= 80 && x < 120 && yy >= 60 && yy < 100) return YCbCrFrame::Sample{200, 100, 150};
    // Stripes give the scroll test something to match.
    return YCbCrFrame::Sample{static_cast<std::uint8_t>(60 + ((yy / 3) % 2) * 60 + x % 7), 128,
                              128};
  });
}

// Moves of 10 points every 20 ms up to t = 1000.
CursorPath movingPath(std::vector<double> clicks = {}) {
  std::vector<MouseEvent> moves, clickEvents;
  for (int i = 0; i <= 50; ++i) {
    moves.emplace_back(Kind::moved(), i * 20.0, geometry::Point{i * 10.0, 80}, "arrow");
  }
  // Clicks carry no real position; the cases below vary only their times.
  for (double c : clicks) clickEvents.emplace_back(Kind::down(), c, geometry::Point{}, "arrow");
  return CursorPath(moves, clickEvents);
}

TEST(HoverDetector, ComparesProbeSquares) {
  const HoverDetector detector;
  const auto same = detector.compare(flat(0, 50), flat(0, 50), {100, 80}, 1);
  EXPECT_EQ(same.changedFraction, 0);
  const auto lit = detector.compare(flat(0, 50), flat(0, 150, 90, 160), {100, 80}, 1);
  EXPECT_EQ(lit.changedFraction, 1);
  EXPECT_EQ(lit.coherentFraction, 1);
  for (double f : lit.quarterCoherentFractions) EXPECT_EQ(f, 1);
  // Unlike changes (a playing video) are not coherent.
  const YCbCrFrame noisy(kW, kH, 0, [](int x, int y) {
    // Neighbouring pixels get unrelated values: 0, 37 and 74 along the first row, which against 50
    // are changes of -50, -13 and +24.
    return YCbCrFrame::Sample{static_cast<std::uint8_t>((x * 37 + y * 91) % 256), 128, 128};
  });
  EXPECT_LT(detector.compare(flat(0, 50), noisy, {100, 80}, 1).coherentFraction, 0.3);
  // On the first column the left quarters hold nothing; on the last the right ones still do.
  const auto left = detector.compare(flat(0, 50), flat(0, 150), {0, 80}, 1);
  // Indexes 0 and 2 are the left quarters, 1 and 3 the right ones. An empty quarter has to give 0
  // rather than the result of dividing by no pixels.
  EXPECT_EQ(left.quarterCoherentFractions[0], 0);
  EXPECT_EQ(left.quarterCoherentFractions[2], 0);
  const auto right = detector.compare(flat(0, 50), flat(0, 150), {kW - 1, 80}, 1);
  EXPECT_EQ(right.quarterCoherentFractions[1], 1);
  EXPECT_EQ(right.quarterCoherentFractions[3], 1);
}

TEST(HoverDetector, TellsScrollingFromAChange) {
  const HoverDetector detector;
  EXPECT_TRUE(detector.isExplainedByScrolling(page(0, false), page(0, false, 7), {100, 80}, 1));
  EXPECT_FALSE(detector.isExplainedByScrolling(page(0, false), page(0, true), {100, 80}, 1));
  // Identical pages have no shift to find, so scrolling must not be the answer for them.
  EXPECT_FALSE(detector.isExplainedByScrolling(page(0, false), page(0, false), {100, 80}, 1));
  // Near the edge the scroll test's square is empty.
  EXPECT_FALSE(detector.isExplainedByScrolling(page(0, false), page(0, false, 7), {2, 80}, 1));
}

TEST(HoverDetector, FindsAHighlightUnderAMovingPointerOnly) {
  const HoverDetector detector;
  const YCbCrFrame settled = page(600, false);
  const YCbCrFrame reference = page(850, false);
  const YCbCrFrame now = page(1000, true);
  // The history holds addresses, oldest frame first, so both frames must outlive it. They are 400
  // ms and 150 ms older than the frame at 1000.
  const HoverDetector::History history{&settled, &reference};
  // The click times sit on both sides of each limit: 1000 - 700 = 300 still blocks and 301 does
  // not, 80 after still blocks and 81 does not.
  const struct {
    const char* what;
    YCbCrFrame frame;
    CursorPath path;
    bool found;
  } cases[] = {
      {"a highlight", page(1000, true), movingPath(), true},
      {"nothing changed", page(1000, false), movingPath(), false},
      {"scrolled", page(1000, false, 7), movingPath(), false},
      {"a click 300 ms before", page(1000, true), movingPath({700}), false},
      {"a click 301 ms before", page(1000, true), movingPath({699}), true},
      {"a click 80 ms after", page(1000, true), movingPath({1080}), false},
      {"a click 81 ms after", page(1000, true), movingPath({1081}), true},
      {"a still pointer", page(1000, true),
       CursorPath({MouseEvent(Kind::moved(), 0, {100, 80}, "arrow")}, {}), false},
  };
  for (const auto& c : cases) {
    const auto change = detector.change(c.frame, history, {100, 80}, 1, c.path);
    EXPECT_EQ(change.has_value(), c.found) << c.what;
    // A failed EXPECT does not end the test, so the optional is tested before it is read.
    if (change) {
      EXPECT_EQ(change->timeMs, 1000) << c.what;
    }
  }
  // No history, or none old enough, gives nothing; one frame serving as both passes.
  EXPECT_FALSE(detector.change(now, {}, {100, 80}, 1, movingPath()));
  // Only 50 ms before the frame at 1000, which is too recent to compare with.
  const YCbCrFrame recent = page(950, false);
  EXPECT_FALSE(detector.change(now, {&recent}, {100, 80}, 1, movingPath()));
  EXPECT_TRUE(detector.change(now, {&settled}, {100, 80}, 1, movingPath()));
  // A past that was not steady.
  const YCbCrFrame unsteady = page(600, true);
  // The box is lit at 600, dark at 850 and lit again at 1000, so the two past frames already
  // disagree.
  EXPECT_FALSE(detector.change(now, {&unsteady, &reference}, {100, 80}, 1, movingPath()));
}

}  // namespace
}  // namespace halvard::cursor_analysis
