/*
 * Checks cropping, scaling and the two similarity scores on small grey pictures whose results can
 * be worked out by hand. One helper fills all three colours of a pixel with the same value, so its
 * brightness in the histogram is the fill value itself.
 */
#include "halvard/mask_tracking/RegionComparison.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace halvard::mask_tracking {
namespace {

using platform::image::Bitmap;
using platform::image::BitmapFormat;

// B, G, R from fill(x, y), opaque.
Bitmap picture(std::uint32_t w, std::uint32_t h,
               const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& fill) {
  Bitmap b = Bitmap::make(BitmapFormat::kBGRA8, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = b.row(y) + 4 * x;
      p[0] = p[1] = p[2] = fill(x, y);
      p[3] = 255;
    }
  }
  return b;
}

TEST(Crop, ClipsToTheImageAndGivesABlankPixelOutside) {
  // x + 10 * y makes a value tell its place: 33 is column 3 of row 3.
  const Bitmap image =
      picture(10, 8, [](auto x, auto y) { return static_cast<std::uint8_t>(x + 10 * y); });
  // Columns -2 to 3 are cut to 0 to 3 and rows 6 to 16 to 6 to 8, so the first pixel kept is
  // column 0 of row 6, value 60.
  const Bitmap part = crop(image, {-2, 6, 5, 10});
  EXPECT_EQ(part.widthPx, 3u);
  EXPECT_EQ(part.heightPx, 2u);
  EXPECT_EQ(part.row(0)[0], 60);
  const Bitmap negative = crop(image, {5, 5, -2, -2});  // standardised to (3, 3, 2, 2)
  EXPECT_EQ(negative.widthPx, 2u);
  EXPECT_EQ(negative.row(0)[0], 33);
  // One rectangle lies past the right edge, one has no width and one has a NaN width.
  for (geometry::Rect outside : {geometry::Rect{20, 0, 5, 5}, geometry::Rect{0, 0, 0, 5},
                                 geometry::Rect{0, 0, 0.0 / 0.0, 4}}) {
    const Bitmap blank = crop(image, outside);
    EXPECT_EQ(blank.widthPx, 1u);
    EXPECT_EQ(blank.heightPx, 1u);
    // Alpha 0 tells the blank pixel from the opaque ones of the source picture.
    EXPECT_EQ(blank.row(0)[3], 0);
  }
}

TEST(DrawScaled, AveragesAreasWhenShrinkingAndInterpolatesWhenEnlarging) {
  const Bitmap stripes = picture(4, 2, [](auto x, auto) { return x % 2 ? 200 : 100; });
  // Each output pixel covers one column of 100 and one of 200 over both rows, which averages to
  // 150.
  const Bitmap half = drawScaled(stripes, 2, 1);
  EXPECT_EQ(half.row(0)[0], 150);
  EXPECT_EQ(half.row(0)[4], 150);
  const Bitmap ramp = picture(2, 1, [](auto x, auto) { return x ? 200 : 100; });
  const Bitmap wide = drawScaled(ramp, 4, 1);
  EXPECT_EQ(wide.row(0)[0], 100);      // edge pixels clamp
  EXPECT_EQ(wide.row(0)[4 * 1], 125);  // a quarter of the way
  // Output 2 lies at 2.5 x 0.5 - 0.5 = 0.75, giving 0.25 x 100 + 0.75 x 200 = 175.
  EXPECT_EQ(wide.row(0)[4 * 2], 175);
  EXPECT_EQ(wide.row(0)[4 * 3], 200);
}

TEST(StructuralSimilarity, IsOneForLikePicturesAndForSlivers) {
  const Bitmap a =
      picture(80, 50, [](auto x, auto y) { return static_cast<std::uint8_t>((x * 3 + y) % 256); });
  EXPECT_NEAR(structuralSimilarity(a, a), 1.0, 1e-12);
  const Bitmap flatDark = picture(80, 50, [](auto, auto) { return 30; });
  const Bitmap flatLight = picture(80, 50, [](auto, auto) { return 255; });
  // Flat pictures: only the means differ.
  const double m1 = 30, m2 = 255;
  // Without variance the second factor is kC2 / kC2 = 1. The literal 6.5025 repeats kC1, which is
  // local to its source file, so the two change together.
  EXPECT_NEAR(structuralSimilarity(flatDark, flatLight),
              (2 * m1 * m2 + 6.5025) / (m1 * m1 + m2 * m2 + 6.5025), 1e-9);
  // A single column is too thin to compare, so the score is 1 despite black against white.
  EXPECT_EQ(structuralSimilarity(picture(1, 50, [](auto, auto) { return 0; }), flatLight), 1.0);
}

TEST(HistogramIntersection, SharesCountsOverTheLargerTotal) {
  const Bitmap dark = picture(4, 4, [](auto, auto) { return 10; });
  const Bitmap mixed = picture(4, 4, [](auto x, auto) { return x < 2 ? 10 : 200; });
  const Histogram h = histogram(dark);
  EXPECT_EQ(h[10], 16);
  // Half of the mixed picture's 16 pixels share the value 10, hence 8 / 16.
  EXPECT_DOUBLE_EQ(histogramIntersection(h, histogram(mixed)), 0.5);
  EXPECT_DOUBLE_EQ(
      histogramIntersection(h, histogram(picture(2, 2, [](auto, auto) { return 10; }))), 0.25);
  EXPECT_DOUBLE_EQ(histogramIntersection(h, Histogram{}), 1.0);
}

}  // namespace
}  // namespace halvard::mask_tracking
