#include <halvard/sensitive_data/GrayImage.h>

#include <gtest/gtest.h>

using halvard::geometry::Point;
using halvard::geometry::Rectangle;
using namespace halvard::sensitive_data;

namespace {

GrayImage imageOf(int64_t width, int64_t height, std::function<uint8_t(int64_t, int64_t)> value,
                  Point origin = {}) {
  std::vector<uint8_t> plane(size_t(width * height));
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) plane[size_t(y * width + x)] = value(x, y);
  }
  auto image = makeGrayImage(plane.data(), width, width, height, Rectangle(0, 0, width, height));
  image->originPx = origin;
  return *image;
}

}  // namespace

TEST(MakeGrayImage, CopiesTheRectangleAndRefusesOneOutsideThePlane) {
  std::vector<uint8_t> plane(300 * 400);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i % 251);
  auto image = makeGrayImage(plane.data(), 300, 300, 400, Rectangle(100.7, 200.2, 50.9, 10));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->widthPx, 50);
  EXPECT_EQ(image->heightPx, 10);
  EXPECT_EQ(image->originPx, (Point{100.7, 200.2}));
  EXPECT_EQ(image->at(0, 0), plane[200 * 300 + 100]);
  EXPECT_EQ(image->at(9, 49), plane[209 * 300 + 149]);
  const Rectangle refused[] = {Rectangle(290, 0, 20, 10), Rectangle(0, 395, 10, 10),
                               Rectangle(-1, 0, 10, 10),  Rectangle(0, 0, 0.5, 10),
                               Rectangle::null(),         Rectangle(0, 0, 1e300, 1)};
  for (const Rectangle& r : refused) {
    EXPECT_FALSE(makeGrayImage(plane.data(), 300, 300, 400, r)) << r.origin.x << "," << r.origin.y;
  }
}

TEST(LocalContrast, SingleBlockWorkedValues) {
  // 50 distinct values from 40 to 120 make p2 40 and p98 120 in the sampled quarter.
  struct Case {
    uint8_t lowValue, highValue, probe;
    bool dimmedOnly;
    uint8_t expected;
  };
  const Case cases[] = {
      {40, 120, 100, true, 191},   // spread 80
      {100, 130, 130, true, 119},  // spread raised to 64
      {90, 90, 90, true, 0},       // uniform and dim: black
      {200, 200, 200, true, 200},  // bright end at 160 or more: left alone
      {200, 200, 200, false, 0},   // not only dimmed: black
      {0, 255, 77, false, 77},     // full range keeps values
  };
  for (const Case& c : cases) {
    // Even rows and columns are sampled: half the samples low, half high, the probe elsewhere.
    GrayImage image = imageOf(40, 40, [&](int64_t x, int64_t y) -> uint8_t {
      if (x % 2 || y % 2) return x == 1 && y == 1 ? c.probe : c.lowValue;
      return x < 20 ? c.lowValue : c.highValue;
    });
    GrayImage out = image.withLocalContrast(c.dimmedOnly);
    EXPECT_EQ(out.at(1, 1), c.expected) << int(c.lowValue) << "-" << int(c.highValue);
    EXPECT_EQ(out.widthPx, 40);
  }
}

TEST(LocalContrast, DimBlockBesideABrightOneIsBlended) {
  // Left block dim text-like values, right block bright: only the left is stretched.
  GrayImage image = imageOf(128, 64, [](int64_t x, int64_t y) -> uint8_t {
    if (x < 64) return (x + y) % 2 ? 60 : 100;
    return (x + y) % 2 ? 180 : 250;
  });
  GrayImage out = image.withLocalContrast(true);
  EXPECT_EQ(out.at(10, 10), 0);            // 100 at the dim block's low... its low is 100 (sampled)
  EXPECT_EQ(out.at(10, 120), 250);         // the bright block keeps its values
  const uint8_t between = out.at(10, 65);  // 180 with blended low and spread
  EXPECT_GT(between, 0);
  EXPECT_LT(between, 250);
}

TEST(GrayImageCuts, CropsAndRows) {
  GrayImage image = imageOf(
      100, 80, [](int64_t x, int64_t y) { return uint8_t(x + y); }, Point{1000, 500});
  struct Case {
    Rectangle rect;
    bool made;
    Rectangle expected;  // origin and size of the crop
  };
  const Case cases[] = {
      {Rectangle(1000, 500, 15, 40), false, {}},
      {Rectangle(1000, 500, 16, 16), true, Rectangle(1000, 500, 16, 16)},
      {Rectangle(900, 400, 300, 130), true, Rectangle(1000, 500, 100, 30)},
      {Rectangle(1010.5, 520.2, 20, 20), true, Rectangle(1010, 520, 21, 21)},
      {Rectangle(1090, 500, 40, 40), false, {}},
      {Rectangle::null(), false, {}},
  };
  for (const Case& c : cases) {
    auto crop = image.cropped(c.rect);
    ASSERT_EQ(crop.has_value(), c.made) << c.rect.origin.x;
    if (!crop) continue;
    EXPECT_EQ(Rectangle(crop->originPx, {double(crop->widthPx), double(crop->heightPx)}),
              c.expected);
    const int64_t dx = int64_t(crop->originPx.x - 1000), dy = int64_t(crop->originPx.y - 500);
    EXPECT_EQ(crop->at(0, 0), image.at(dy, dx));
  }
  const std::tuple<int64_t, int64_t, bool, int64_t, int64_t> rowCases[] = {
      {-5, 10, true, 0, 10}, {70, 200, true, 70, 10}, {20, 20, false, 0, 0}, {30, 10, false, 0, 0}};
  for (auto [first, end, made, start, count] : rowCases) {
    auto band = image.rows(first, end);
    ASSERT_EQ(band.has_value(), made) << first;
    if (!band) continue;
    EXPECT_EQ(band->heightPx, count);
    EXPECT_EQ(band->originPx, (Point{1000, 500.0 + double(start)}));
    EXPECT_EQ(band->at(0, 3), image.at(start, 3));
  }
}
