#include <platform/windows/OwnWindows.h>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using platform::windows::roundedRectangle;
using platform::windows::ShapeRectangle;

// Every row of the region covered exactly once, top to bottom, each band mirrored.
void expectWellFormed(const std::vector<ShapeRectangle>& bands, int width, int height) {
  int y = 0;
  for (const auto& band : bands) {
    EXPECT_EQ(band.y, y);
    EXPECT_EQ(band.x * 2 + band.width, width);
    y += band.height;
  }
  EXPECT_EQ(y, height);
}

double area(const std::vector<ShapeRectangle>& bands) {
  double sum = 0;
  for (const auto& band : bands) sum += double(band.width) * band.height;
  return sum;
}

TEST(RoundedRectangle, CornersCutAsACircleOfTheRadius) {
  struct Case {
    int width, height;
    double radius;
  };
  for (const Case c : {Case{320, 200, 12}, Case{100, 40, 20}, Case{64, 64, 7.5}, Case{5, 300, 2}}) {
    auto bands = roundedRectangle(c.width, c.height, c.radius);
    expectWellFormed(bands, c.width, c.height);
    double cut = (4 - std::numbers::pi) * c.radius * c.radius;
    EXPECT_NEAR(area(bands), c.width * c.height - cut, 4 * c.radius + 2)
        << c.width << "x" << c.height << " r" << c.radius;
    EXPECT_GT(bands.front().x, 0);
    EXPECT_EQ(bands.front().x, bands.back().x);
  }
}

TEST(RoundedRectangle, SquareWhenTheRadiusIsNoneAndCutToHalfTheShorterSide) {
  const std::vector<ShapeRectangle> square{{0, 0, 320, 200}};
  EXPECT_EQ(roundedRectangle(320, 200, 0), square);
  EXPECT_EQ(roundedRectangle(320, 200, -5), square);
  EXPECT_EQ(roundedRectangle(320, 200, NAN), square);
  EXPECT_EQ(roundedRectangle(320, 200, INFINITY), square);
  EXPECT_TRUE(roundedRectangle(0, 200, 10).empty());
  // Beyond half the height the corners meet: a stadium, no straight middle band.
  auto stadium = roundedRectangle(100, 40, 500);
  expectWellFormed(stadium, 100, 40);
  EXPECT_EQ(stadium, roundedRectangle(100, 40, 20));
}

}  // namespace
