#include <halvard/recordings/ScreenGeometry.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace halvard::recordings {
namespace {

using geometry::Point;
using geometry::Rectangle;
using geometry::Size;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ScreenGeometry, MapsARegionByItsOriginAndScale) {
  const ScreenGeometry g = ScreenGeometry::region(Rectangle(100, 50, 1440, 900), 0.5);
  const Size video{2880, 1800};
  struct Case {
    Point screen;
    std::optional<Point> pixel;
  };
  const Case cases[] = {
      {{100, 50}, Point{0, 0}},
      {{820, 500}, Point{1440, 900}},
      {{1539.5, 949.5}, Point{2879, 1799}},
      {{100.25, 50.25}, Point{0.5, 0.5}},
      {{1540, 950}, std::nullopt},
      {{1540, 500}, std::nullopt},
      {{820, 950}, std::nullopt},
      {{99.9, 500}, std::nullopt},
      {{820, 49.9}, std::nullopt},
      {{kNaN, 500}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The time plays no part for a region.
    for (double t : {0.0, -5.0, 1e9, kNaN}) {
      EXPECT_EQ(g.pixel(c.screen, t, video), c.pixel) << c.screen.x << "," << c.screen.y;
    }
  }
  EXPECT_EQ(g.pointsPerPixel(12345), 0.5);
}

TEST(ScreenGeometry, ReadsRectanglesWithNegativeExtentsInTheirStandardForm) {
  const ScreenGeometry g = ScreenGeometry::region(Rectangle(1540, 950, -1440, -900), 0.5);
  EXPECT_EQ(g.pixel({820, 500}, 0, {2880, 1800}), (Point{1440, 900}));

  const ScreenGeometry w = ScreenGeometry::window(
      {{0, Rectangle(300, 200, -100, -100), Rectangle(110, 120, -100, -100), 0.5}});
  EXPECT_EQ(w.pixel({210, 105}, 0, {1000, 1000}), (Point{30, 30}));
}

TEST(ScreenGeometry, UsesTheLastWindowPlacementStartedAtOrBeforeTheTime) {
  const ScreenGeometry g = ScreenGeometry::window({
      {0, Rectangle(200, 100, 400, 300), Rectangle(10, 20, 800, 600), 0.5},
      {1000, Rectangle(0, 0, 400, 300), Rectangle(0, 0, 400, 300), 1.0},
  });
  struct Case {
    double t;
    double pointsPerPixel;
  };
  for (const Case c :
       {Case{999.9, 0.5}, Case{1000, 1.0}, Case{5000, 1.0}, Case{-5, 0.5}, Case{kNaN, 0.5}}) {
    EXPECT_EQ(g.pointsPerPixel(c.t), c.pointsPerPixel) << c.t;
  }
  EXPECT_EQ(g.pixel({210, 105}, 0, {1000, 1000}), (Point{30, 30}));
  EXPECT_EQ(g.pixel({210, 105}, 1000, {1000, 1000}), (Point{210, 105}));
  // Outside the video at one time, inside at the other.
  EXPECT_EQ(g.pixel({100, 105}, 0, {1000, 1000}), std::nullopt);
  EXPECT_EQ(g.pixel({100, 105}, 2000, {1000, 1000}), (Point{100, 105}));

  // Placements stay in file order: an earlier start later in the list wins from its start on.
  const ScreenGeometry unsorted = ScreenGeometry::window({
      {500, Rectangle(), Rectangle(), 2},
      {100, Rectangle(), Rectangle(), 3},
  });
  EXPECT_EQ(unsorted.pointsPerPixel(50), 2);
  EXPECT_EQ(unsorted.pointsPerPixel(200), 3);
  EXPECT_EQ(unsorted.pointsPerPixel(600), 3);
}

TEST(ScreenGeometry, AWindowGeometryNeedsAPlacementAndAUsableScale) {
  EXPECT_THROW(ScreenGeometry::window({}), std::invalid_argument);
  // A zero scale from a changes file maps nothing rather than dividing into garbage.
  const ScreenGeometry g =
      ScreenGeometry::window({{0, Rectangle(0, 0, 10, 10), Rectangle(0, 0, 10, 10), 0}});
  EXPECT_EQ(g.pixel({0, 0}, 0, {10, 10}), std::nullopt);
  EXPECT_EQ(g.pixel({5, 5}, 0, {10, 10}), std::nullopt);
}

}  // namespace
}  // namespace halvard::recordings
