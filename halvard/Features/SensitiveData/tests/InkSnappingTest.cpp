#include <halvard/sensitive_data/TextReading.h>

#include <gtest/gtest.h>

#include <cmath>

using halvard::geometry::Rectangle;
using namespace halvard::sensitive_data;

namespace {

// A plain image: background 200 with dark columns drawn over rows [top, bottom).
GrayImage columnsImage(int64_t width, int64_t height, const std::vector<int64_t>& inkColumns,
                       int64_t top, int64_t bottom, uint8_t ink = 20, uint8_t ground = 200) {
  std::vector<uint8_t> plane(size_t(width * height), ground);
  for (int64_t c : inkColumns) {
    for (int64_t r = top; r < bottom; ++r) plane[size_t(r * width + c)] = ink;
  }
  return *makeGrayImage(plane.data(), width, width, height, Rectangle(0, 0, width, height));
}

}  // namespace

TEST(SnapToInk, FitsBoxesToInk) {
  // Ink on every second column from 40 to 58 over rows 10 to 29; the line covers rows 5 to 35.
  std::vector<int64_t> word;
  for (int64_t c = 40; c < 60; c += 2) word.push_back(c);
  const GrayImage image = columnsImage(200, 40, word, 10, 30);
  const Rectangle line(0, 5, 200, 30);
  // h = 30: padX 3.6, padY 3.
  const Rectangle fitted = snapToInk(Rectangle(35, 8, 30, 20), line, image, true);
  EXPECT_NEAR(fitted.minX(), 40 - 3.6, 1e-9);
  EXPECT_NEAR(fitted.width(), 19 + 7.2, 1e-9);
  EXPECT_NEAR(fitted.minY(), 10 - 3, 1e-9);
  EXPECT_NEAR(fitted.height(), 20 + 6, 1e-9);
  // No ink under the box: the fallback, widened by 0.4 h and 0.15 h.
  const Rectangle blank = snapToInk(Rectangle(120, 8, 30, 20), line, image, true);
  EXPECT_EQ(blank, Rectangle(120 - 12, 8 - 4.5, 30 + 24, 20 + 9));
  // A line of fewer than 3 rows in the image: the fallback.
  EXPECT_EQ(snapToInk(Rectangle(40, 38, 20, 1), Rectangle(0, 38, 200, 1), image, true),
            Rectangle(40 - 1.6, 38 - 0.6, 20 + 3.2, 1 + 1.2));
}

TEST(SnapToInk, GrowthFollowsInkAcrossSmallGaps) {
  // Line 20 high: hInt 20, maxGap 5. Ink on 50, 52 .. 58, a gap of 5, ink 64, 66, 68, a gap
  // of 6, ink 75 and 77.
  const std::vector<int64_t> ink{50, 52, 54, 56, 58, 64, 66, 68, 75, 77};
  const GrayImage image = columnsImage(200, 30, ink, 5, 25);
  const Rectangle line(0, 5, 200, 20);
  const Rectangle grown = snapToInk(Rectangle(50, 5, 9, 20), line, image, true);
  EXPECT_NEAR(grown.maxX(), 69 + 2.4, 1e-9);  // joined across 5 blank columns, not 6
  EXPECT_NEAR(grown.minX(), 50 - 2.4, 1e-9);
  const Rectangle kept = snapToInk(Rectangle(50, 5, 9, 20), line, image, false);
  EXPECT_NEAR(kept.maxX(), 59 + 2.4, 1e-9);
  EXPECT_NEAR(kept.minX(), 50 - 2.4, 1e-9);
}

TEST(SnapToInk, InkThresholdPolarityAndRules) {
  std::vector<int64_t> cols;
  for (int64_t c = 30; c < 45; ++c) cols.push_back(c);
  const Rectangle line(0, 0, 100, 20);
  // 28 levels from the ground is not ink, 29 is; light on dark fits like dark on light.
  EXPECT_EQ(
      snapToInk(Rectangle(30, 0, 15, 20), line, columnsImage(100, 20, cols, 4, 16, 172), true),
      Rectangle(30 - 8, 0 - 3, 15 + 16, 20 + 6));
  const Rectangle dark =
      snapToInk(Rectangle(30, 0, 15, 20), line, columnsImage(100, 20, cols, 4, 16, 171), false);
  const Rectangle light =
      snapToInk(Rectangle(30, 0, 15, 20), line, columnsImage(100, 20, cols, 4, 16, 230, 40), false);
  EXPECT_EQ(dark, light);
  // Solid ink across the span is a rule, not text: no text row, the fallback.
  EXPECT_EQ(snapToInk(Rectangle(30, 0, 15, 20), line, columnsImage(100, 20, cols, 4, 16), false),
            Rectangle(30 - 8, 0 - 3, 15 + 16, 20 + 6));
}

// A box lying mostly left of the image: the row count stays inside it.
TEST(SnapToInk, BoxMostlyOutsideTheImageIsCountedInside) {
  const GrayImage image = columnsImage(50, 20, {0, 1, 2}, 2, 18);
  const Rectangle r =
      snapToInk(Rectangle(-400, 0, 404, 20), Rectangle(-400, 0, 450, 20), image, false);
  EXPECT_TRUE(std::isfinite(r.minX()));
}
