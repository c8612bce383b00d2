/*
 * Follows colours from raw pixel bytes to palette lookups. The helpers wrap bytes as pixel views
 * and fill a ColorHistogram, PaletteBuilder turns that histogram into a palette, and
 * NearestColorTable answers a colour with two palette indices, best first. Expected values are
 * worked out by hand, or by an exhaustive search in the lookup test. The k-means step is also
 * tested directly on weighted points, without a histogram.
 */
#include <gtest/gtest.h>

#include <random>

#include "gif_encoder/ColorHistogram.h"
#include "gif_encoder/ColorMath.h"
#include "gif_encoder/NearestColorTable.h"
#include "gif_encoder/PaletteBuilder.h"
#include "gif_encoder/ParallelLoop.h"

namespace halvard::gif {
namespace {

// Rows are taken as tightly packed, so the stride is width times bytes per pixel: 6 for two rgb
// pixels, 8 for two bgra ones. The result points into `bytes`, which must outlive it and stay
// unresized.
GifFramePixels view(const std::vector<uint8_t>& bytes, int width, int height,
                    GifFramePixels::Layout layout) {
  const int bpp = layout == GifFramePixels::Layout::rgb ? 3 : 4;
  return {bytes.data(), width, height, static_cast<std::ptrdiff_t>(width) * bpp, layout};
}

TEST(ColorHistogramTest, ReadsChannelsByLayoutStrideAndMerges) {
  // Two pixels: bgra bytes (10, 20, 30, 99) are red 30, green 20, blue 10.
  const std::vector<uint8_t> bgra{10, 20, 30, 99, 200, 201, 202, 0};
  ColorHistogram histogram;
  histogram.add(view(bgra, 2, 1, GifFramePixels::Layout::bgra), 1);
  EXPECT_EQ(histogram.count(colorCell(30, 20, 10)), 1u);
  EXPECT_EQ(histogram.sum(colorCell(30, 20, 10)), (std::array<uint64_t, 3>{30, 20, 10}));
  EXPECT_EQ(histogram.count(colorCell(202, 201, 200)), 1u);

  ColorHistogram rgb;
  // The colour under test sits at (0, 0) and again at (1, 1). A step of 2 must skip the second, or
  // the count would be 2; skipping columns but not rows would count a (1, 1, 1) pixel.
  const std::vector<uint8_t> rgbBytes{30, 20, 10, 1, 1, 1, 1, 1, 1, 30, 20, 10};
  rgb.add(view(rgbBytes, 2, 2, GifFramePixels::Layout::rgb), 2);  // only (0, 0)
  EXPECT_EQ(rgb.count(colorCell(30, 20, 10)), 1u);
  EXPECT_EQ(rgb.count(colorCell(1, 1, 1)), 0u);

  // An empty histogram adds nothing. Merging `rgb` twice then adds one pixel each time: 1 + 1 + 1
  // = 3, with a red sum of 3 × 30 = 90.
  histogram.merge(ColorHistogram());
  EXPECT_EQ(histogram.count(colorCell(30, 20, 10)), 1u);
  histogram.merge(rgb);
  histogram.merge(rgb);
  EXPECT_EQ(histogram.count(colorCell(30, 20, 10)), 3u);
  EXPECT_EQ(histogram.sum(colorCell(30, 20, 10))[0], 90u);
  EXPECT_FALSE(histogram.empty());
  EXPECT_TRUE(ColorHistogram().empty());
}

// Lays the colours out as a one-row rgb image, each repeated n times, and reads it with step 1, so
// n becomes the colour's weight.
ColorHistogram histogramOf(const std::vector<std::pair<Rgb, int>>& colors) {
  std::vector<uint8_t> bytes;
  for (const auto& [c, n] : colors) {
    for (int i = 0; i < n; ++i) bytes.insert(bytes.end(), c.begin(), c.end());
  }
  ColorHistogram histogram;
  histogram.add(view(bytes, static_cast<int>(bytes.size() / 3), 1, GifFramePixels::Layout::rgb), 1);
  return histogram;
}

TEST(PaletteBuilderTest, SmallCases) {
  // Empty: no colours, and the table answers (0, 0).
  const auto empty = PaletteBuilder::build(ColorHistogram(), 255, 12);
  EXPECT_EQ(empty->count(), 0);
  EXPECT_EQ(NearestColorTable(*empty).candidates(1, 2, 3), (std::array<uint8_t, 2>{0, 0}));

  // No more cells than colours: the cell means in cell order, exactly.
  const auto few = PaletteBuilder::build(histogramOf({{{200, 0, 0}, 2}, {{0, 0, 200}, 1}}), 4, 12);
  // Blue comes first although red was added first and weighs more: the order follows the cells,
  // not insertion or weight.
  EXPECT_EQ(few->colors(), (std::vector<Rgb>{{0, 0, 200}, {200, 0, 0}}));

  // One colour asked for: the weighted mean (here the heaviest cell holds most of the weight).
  const auto one =
      PaletteBuilder::build(histogramOf({{{0, 0, 0}, 3}, {{255, 255, 255}, 1}}), 1, 12);
  ASSERT_EQ(one->count(), 1);
  // Black holds 3 of the 4 pixels, so exact black is expected, not the grey at the weighted OkLab
  // lightness of 0.25.
  EXPECT_EQ(one->colors()[0], (Rgb{0, 0, 0}));
  // Asking for zero colours still yields one when the histogram has pixels. With equal weights
  // neither cell holds over half, so the mean stands: (0 + 1) / 2 = 0.5.
  const auto zero =
      PaletteBuilder::build(histogramOf({{{0, 0, 0}, 1}, {{255, 255, 255}, 1}}), 0, 0);
  ASSERT_EQ(zero->count(), 1);
  EXPECT_NEAR(zero->oklab()[0].x, 0.5f, 1e-3);  // the OkLab mean of black and white
}

TEST(PaletteBuilderTest, SplitsClustersAndIsDeterministic) {
  // Three tight clusters, 20 cells each; three colours land one per cluster.
  std::vector<std::pair<Rgb, int>> colors;
  const Rgb centres[] = {{250, 40, 40}, {40, 200, 60}, {30, 30, 220}};
  for (const Rgb& c : centres) {
    for (int i = 0; i < 20; ++i) {
      // Red falls by 0 to 16 and green rises by 0 to 12, both in steps of 4, giving 5 × 4 = 20
      // distinct colours; i = 7 gives red - 8, green + 4 and weight 8. No channel leaves 0 to 255,
      // so the casts never wrap.
      colors.push_back(
          {{static_cast<uint8_t>(c[0] - i % 5 * 4), static_cast<uint8_t>(c[1] + i / 5 * 4), c[2]},
           1 + i});
    }
  }
  const ColorHistogram histogram = histogramOf(colors);
  ParallelLoop one(1), eight(8);
  const auto a = PaletteBuilder::build(histogram, 3, 12, &one);
  const auto b = PaletteBuilder::build(histogram, 3, 12, &eight);
  ASSERT_EQ(a->count(), 3);
  EXPECT_EQ(a->colors(), b->colors());
  for (const Rgb& c : centres) {
    float nearest = 1e9f;
    for (int i = 0; i < 3; ++i) {
      nearest = std::min(
          nearest, ColorMath::distanceSquared(ColorMath::oklab(c[0], c[1], c[2]), a->oklab()[i]));
    }
    // The distances are squared, so the limit of 0.05 is squared too.
    EXPECT_LT(nearest, 0.05f * 0.05f);
  }
}

TEST(PaletteBuilderTest, KmeansTakesHeaviestItemAndKeepsEmptyClusters) {
  // The weights total 15 and the first item has 10 of them. The plain weighted mean would be 8.2 /
  // 15, about 0.547, so the expected 0.5 shows that the heaviest item was taken instead.
  std::vector<PaletteBuilder::Item> items{{{0.5f, 0, 0}, 10}, {{0.6f, 0, 0}, 3}, {{0.7f, 0, 0}, 2}};
  // Centre 1 gets nothing and stays; centre 0 gets the heaviest item, which holds over half.
  const auto centers = PaletteBuilder::refineByKmeans(items, {{0.55f, 0, 0}, {5, 5, 5}}, 3);
  EXPECT_EQ(centers[0], (Float3{0.5f, 0, 0}));
  EXPECT_EQ(centers[1], (Float3{5, 5, 5}));
  // Equal centres stay equal.
  const auto same = PaletteBuilder::refineByKmeans(items, {{0.1f, 0, 0}, {0.1f, 0, 0}}, 2);
  // All the items go to the first of the tied centres, which moves to 0.5; the second receives
  // none and keeps 0.1.
  EXPECT_EQ(same[0], (Float3{0.5f, 0, 0}));
  EXPECT_EQ(same[1], (Float3{0.1f, 0, 0}));
}

TEST(NearestColorTableTest, MatchesBruteForceAndRanksDuplicatesSecond) {
  std::mt19937 random(7);
  std::vector<Rgb> colors;
  for (int i = 0; i < 40; ++i) {
    colors.push_back({static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                      static_cast<uint8_t>(random())});
  }
  colors.push_back(colors[5]);  // index 40 duplicates index 5
  const Palette palette(colors);
  const NearestColorTable table(palette);
  for (int n = 0; n < 2000; ++n) {
    const uint8_t r = random(), g = random(), b = random();
    // The table is compared at the middle of a cell 4 values wide, not at the colour itself: r =
    // 13 becomes 12 + 2 = 14. Searching from the exact colour could pick another entry near a
    // border.
    const Float3 lab = ColorMath::oklab((r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2);
    int best = 0;
    for (int i = 1; i < palette.count(); ++i) {
      // The strict comparison keeps the lower index on a tie, so 5 wins over its duplicate 40,
      // which must then be the second candidate.
      if (ColorMath::distanceSquared(lab, palette.oklab()[i]) <
          ColorMath::distanceSquared(lab, palette.oklab()[best])) {
        best = i;
      }
    }
    const auto pair = table.candidates(r, g, b);
    ASSERT_EQ(pair[0], best);
    if (best == 5) {
      EXPECT_EQ(pair[1], 40);
    }
  }
  const NearestColorTable single(Palette({{9, 9, 9}}));
  EXPECT_EQ(single.candidates(255, 0, 0), (std::array<uint8_t, 2>{0, 0}));
}

}  // namespace
}  // namespace halvard::gif
