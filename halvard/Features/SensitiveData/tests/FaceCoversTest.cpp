/*
 * Tests the arithmetic that turns a followed face into covers. Scroll readings become moves in
 * pixels, steadiestPath fits a calm line through ranges of allowed values, and valueOf reads that
 * line between its points. steadyFaceCover joins a track with scroll steps into timed squares, and
 * carriedAlongScroll lengthens a track that was lost while the page moved. The tracks are built by
 * hand, with path points at the top left corner of the face's box and times in milliseconds.
 */
#include <halvard/sensitive_data/FaceCovers.h>

#include <gtest/gtest.h>

#include <cmath>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

std::vector<ScrollStep> stepsOf(std::vector<std::pair<double, std::optional<double>>> steps) {
  std::vector<ScrollStep> out;
  for (const auto& [t, dy] : steps) out.push_back({t, dy});
  return out;
}

TEST(ScrollSteps, EighthsOfAPixelBecomeDownwardMoves) {
  ChangeTimeline timeline;
  timeline.samples.resize(5);
  // The sign turns round: 16 eighths give -2.0 and -8 give 1.0. The lowest int16_t value and a
  // sample without stripes both give a step of unknown size, which is not the same as a step of
  // zero.
  const std::vector<std::vector<int16_t>> shifts = {{16, 0}, {-32768, 0}, {-8, 0}, {}, {1, 2}};
  for (size_t i = 0; i < 5; ++i) {
    timeline.samples[i].timeMs = int64_t(100 * i);
    timeline.samples[i].stripeShiftsPx = shifts[i];
  }
  // A sample marked isEverything gives no step at all, not even an unknown one, so five samples
  // leave four steps.
  timeline.samples[4].isEverything = true;
  EXPECT_EQ(scrollSteps(0, timeline),
            stepsOf({{0, -2.0}, {100, std::nullopt}, {200, 1.0}, {300, std::nullopt}}));
  ChangeTimeline everything;
  everything.samples.resize(3);
  for (ChangeSample& s : everything.samples) s.isEverything = true;
  EXPECT_TRUE(scrollSteps(0, everything).empty());
}

TEST(SteadiestPath, FlatWhereAFlatLineFitsElseThroughTheMiddleSlope) {
  // The lists are times, lowest and highest allowed values. One level fits all three ranges, so
  // the middle of 10 and 20 is kept and two end points are enough.
  EXPECT_EQ(steadiestPath({0, 100, 200}, {10, 10, 10}, {20, 20, 20}),
            (std::vector<SteadyPoint>{{0, 15}, {200, 15}}));
  // No single level fits. From 5, the middle of the first range, slopes of 0.475 to 0.525 meet
  // both later ranges; their middle, 0.5, gives 5 + 0.5 × 200 = 105.
  const auto rising = steadiestPath({0, 100, 200}, {0, 50, 100}, {10, 60, 110});
  ASSERT_EQ(rising.size(), 2u);
  EXPECT_EQ(rising[0], (SteadyPoint{0, 5}));
  EXPECT_EQ(rising[1].timeMs, 200);
  EXPECT_NEAR(rising[1].value, 105, 1e-9);
  EXPECT_EQ(steadiestPath({7}, {1}, {3}), (std::vector<SteadyPoint>{{7, 2}}));
  // A step up: flat, a bend at the last time that still fitted, then flat again.
  const auto step = steadiestPath({0, 100, 200, 300, 400}, {0, 0, 0, 50, 50}, {10, 10, 10, 60, 60});
  ASSERT_GE(step.size(), 3u);
  EXPECT_EQ(step[0], (SteadyPoint{0, 5}));
  EXPECT_EQ(step[1], (SteadyPoint{200, 5}));
  // Where the later bends fall is left open; the line only has to stay within its range at each of
  // the five times.
  for (size_t i = 0; i < 5; ++i) {
    const double t = 100.0 * double(i), v = valueOf(step, t);
    EXPECT_GE(v, i < 3 ? 0 : 50) << t;
    EXPECT_LE(v, i < 3 ? 10 : 60) << t;
  }
  // An empty interval ends the walk all the same.
  EXPECT_FALSE(steadiestPath({0, 100, 200}, {0, 30, 0}, {10, 20, 10}).empty());
}

TEST(SteadiestPath, ValuesAreLinearBetweenPointsAndFlatOutside) {
  const std::vector<SteadyPoint> path{{0, 10}, {100, 20}};
  EXPECT_EQ(valueOf(path, -5), 10);
  EXPECT_EQ(valueOf(path, 0), 10);
  EXPECT_EQ(valueOf(path, 25), 12.5);
  EXPECT_EQ(valueOf(path, 100), 20);
  EXPECT_EQ(valueOf(path, 500), 20);
}

// Builds a face that stays put for `frames` samples, 100 ms apart, with a single box at time 0.
// `frames` must be at least 1, because the end time is read from the last point.
FaceTrack stillTrack(double side, int frames) {
  FaceTrack track;
  for (int i = 0; i < frames; ++i) {
    const double t = 100.0 * i;
    // A little wobble of the following, well inside the margin.
    track.path.push_back({t, {300 + (i % 2) * 1.0, 200 - (i % 3) * 0.5}});
  }
  track.boxes = {{0, Rectangle(300, 200, side, side)}};
  track.startMs = 0;
  track.endMs = track.path.back().timeMs;
  return track;
}

TEST(SteadyFaceCover, AStillFaceGetsOneSquareOf121Percent) {
  // Thirty points give one cover because the wobble fits inside it: 1.21 × 40 is 48.4, which
  // leaves 8.4 pixels across each axis for a swing of 1.
  const auto cover = steadyFaceCover(stillTrack(40, 30), {});
  ASSERT_EQ(cover.size(), 1u);
  EXPECT_EQ(cover[0].timeMs, 0);
  EXPECT_NEAR(cover[0].rect.width(), 1.21 * 40, 1e-9);
  EXPECT_EQ(cover[0].rect.width(), cover[0].rect.height());
}

// A face that stays on a page scrolling down 10 pixels a step: the cover's top moves with the
// page exactly, its size and x stay.
TEST(SteadyFaceCover, CoversMoveWithThePagesScroll) {
  FaceTrack track;
  std::vector<ScrollStep> steps;
  for (int i = 0; i < 10; ++i) {
    const double t = 100.0 * i;
    track.path.push_back({t, {500, 100 + 10.0 * i}});
    // A step holds the move since the sample before it, so the first time has none: ten points,
    // nine steps.
    if (i > 0) steps.push_back({t, 10.0});
  }
  track.boxes = {{0, Rectangle(500, 100, 60, 60)}};
  const auto cover = steadyFaceCover(track, steps);
  ASSERT_EQ(cover.size(), 10u);
  for (size_t i = 1; i < cover.size(); ++i) {
    EXPECT_NEAR(cover[i].rect.minY() - cover[i - 1].rect.minY(), 10, 1e-9);
    EXPECT_EQ(cover[i].rect.width(), cover[0].rect.width());
    EXPECT_EQ(cover[i].rect.minX(), cover[0].rect.minX());
  }
}

TEST(SteadyFaceCover, PointsWithoutNearBoxesTakeTheNearestAndDuplicatesAreDropped) {
  FaceTrack track;
  // Two points share time 0 and the first wins. A cover placed by (500, 500) could not reach the
  // face at 0 to 20, as its width is held to 26.
  track.path = {{0, {0, 0}}, {0, {500, 500}}, {4000, {100, 0}}};
  track.boxes = {{0, Rectangle(0, 0, 20, 20)}, {4000, Rectangle(100, 0, 50, 50)}};
  const auto cover = steadyFaceCover(track, {});
  ASSERT_EQ(cover.size(), 2u);
  // The first time takes the first point (0, 0) and only the first box.
  EXPECT_GE(cover[0].rect.width(), 20 * 1.12);
  EXPECT_LE(cover[0].rect.width(), 20 * 1.3 + 1e-9);
  // Each cover is sized by the box of its own time: 22.4 to 26 pixels for the first, 56 to 65 for
  // the second.
  EXPECT_GE(cover[1].rect.width(), 50 * 1.12 - 1e-9);
  EXPECT_LE(cover[1].rect.width(), 50 * 1.3 + 1e-9);
  for (const auto& [k, face] :
       {std::pair{0, Rectangle(0, 0, 20, 20)}, std::pair{1, Rectangle(100, 0, 50, 50)}}) {
    const Rectangle& c = cover[size_t(k)].rect;
    EXPECT_LE(c.minX(), face.minX());
    EXPECT_GE(c.maxX(), face.maxX());
  }
}

// Builds a track of one point and one box, lost at the end that atEnd picks. Start and end are
// equal, so a change in either comes from the extension.
FaceTrack lostTrack(double side, bool atEnd) {
  FaceTrack track;
  track.startMs = 1100;
  track.endMs = 1100;
  track.path = {{1100, {400, 300}}};
  track.boxes = {{1100, Rectangle(400, 300, side, side * 0.75)}};
  (atEnd ? track.isLostAtEnd : track.isLostAtStart) = true;
  return track;
}

TEST(CarriedAlongScroll, ATrackLostAtItsEndIsCarriedWhileThePageScrolls) {
  const Rectangle frame(0, 0, 1280, 720);
  // The loss is at 1100 ms with y at 300, so the step at 1050 comes before it and adds no point.
  // With side 40 the face goes to 310, 320 and 330, and the step of 0 ends it. With side 50 it
  // stops at 360, since 60 pixels is the first total beyond its side. An unknown step right after
  // the loss adds nothing, even though a known one follows.
  const struct {
    const char* name;
    double side;
    std::vector<ScrollStep> steps;
    std::vector<double> ys;  // of the extension
  } cases[] = {
      {"three steps to a stop",
       40,
       stepsOf({{1050, 25.0}, {1150, 10.0}, {1200, 10.0}, {1250, 10.0}, {1300, 0.0}}),
       {310, 320, 330}},
      {"up to its side",
       50,
       stepsOf({{1050, 25.0}, {1150, 30.0}, {1200, 30.0}, {1250, 30.0}}),
       {330, 360}},
      {"too little scroll", 40, stepsOf({{1050, 15.0}, {1150, 10.0}}), {}},
      {"an unmeasured step", 40, stepsOf({{1050, 25.0}, {1150, std::nullopt}, {1200, 10.0}}), {}},
  };
  for (const auto& c : cases) {
    const FaceTrack carried = carriedAlongScroll(lostTrack(c.side, true), c.steps, frame);
    std::vector<double> ys;
    for (size_t i = 1; i < carried.path.size(); ++i) ys.push_back(carried.path[i].point.y);
    EXPECT_EQ(ys, c.ys) << c.name;
    // The end time moves with the last point added. The box list stays at one, because the added
    // places are worked out from scroll and not seen.
    EXPECT_EQ(carried.endMs, c.ys.empty() ? 1100 : carried.path.back().timeMs) << c.name;
    EXPECT_EQ(carried.boxes.size(), 1u);
  }
  // Not lost: unchanged.
  FaceTrack kept = lostTrack(40, true);
  kept.isLostAtEnd = false;
  EXPECT_EQ(carriedAlongScroll(kept, cases[0].steps, frame).path.size(), 1u);
}

TEST(CarriedAlongScroll, AFaceCarriedOffTheBottomStopsAtTheFirstPlaceOutside) {
  FaceTrack track = lostTrack(200, true);
  track.path = {{1100, {400, 600}}};
  track.boxes = {{1100, Rectangle(400, 600, 200, 100)}};
  std::vector<ScrollStep> steps = stepsOf({{1050, 25.0}});
  // Twenty steps are on offer, so running out of them cannot be what ends the extension.
  for (int i = 1; i <= 20; ++i) steps.push_back({1100.0 + 50 * i, 40.0});
  const FaceTrack carried = carriedAlongScroll(track, steps, Rectangle(0, 0, 1280, 720));
  ASSERT_EQ(carried.path.size(), 4u);  // 640 and 680 still meet the frame, 720 does not
  EXPECT_EQ(carried.path.back().point.y, 720);
  EXPECT_EQ(carried.endMs, 1250);
}

TEST(CarriedAlongScroll, ATrackLostAtItsStartIsCarriedBackwards) {
  // Going back undoes the steps: passing the one at 1100 puts the face at 290 at 1050, the time of
  // the step before. The step at 1150 lies after the start and adds no point.
  const std::vector<ScrollStep> steps =
      stepsOf({{1000, 10.0}, {1050, 10.0}, {1100, 10.0}, {1150, 25.0}});
  const FaceTrack carried =
      carriedAlongScroll(lostTrack(100, false), steps, Rectangle(0, 0, 1280, 720));
  ASSERT_EQ(carried.path.size(), 4u);
  // The step at 1000 has no earlier one to show when its move began, so the point goes 1000 / 60
  // ms before it.
  EXPECT_EQ(carried.path[0].timeMs, 1000 - 16.666666666666668);
  EXPECT_EQ(carried.path[0].point.y, 270);
  EXPECT_EQ(carried.path[1].timeMs, 1000);
  EXPECT_EQ(carried.path[1].point.y, 280);
  EXPECT_EQ(carried.path[2].timeMs, 1050);
  EXPECT_EQ(carried.path[2].point.y, 290);
  EXPECT_EQ(carried.startMs, 1000 - 16.666666666666668);
  // Lost at both ends: both extensions, from the same first box and incoming path.
  FaceTrack both = lostTrack(100, false);
  both.isLostAtEnd = true;
  const FaceTrack twice = carriedAlongScroll(
      both, stepsOf({{1000, 10.0}, {1050, 10.0}, {1100, 10.0}, {1150, 25.0}, {1200, 5.0}}),
      Rectangle(0, 0, 1280, 720));
  // Both extensions start from y 300: back over three tens to 270, forward over 25 and 5 to 330.
  EXPECT_EQ(twice.path.front().point.y, 270);
  EXPECT_EQ(twice.path.back().point.y, 330);
  EXPECT_EQ(twice.endMs, 1200);
}

}  // namespace
}  // namespace halvard::sensitive_data
