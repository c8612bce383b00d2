#include "platform/vision/FaceRectangles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "Portrait.h"

namespace platform::vision {
namespace {

using testing::kPortraitHeight;
using testing::kPortraitWidth;

// Haar finds the portrait's one face at about (155, 105, 222, 222), on every thread alike.
TEST(HaarFaceRectangles, FindsThePortraitsFaceOnEveryThread) {
  const auto pixels = testing::portraitGray();
  ASSERT_EQ(pixels.size(), size_t(kPortraitWidth) * kPortraitHeight);
  const GrayPixels image{pixels.data(), kPortraitWidth, kPortraitHeight};
  const auto detector = HaarFaceRectangles::shared();
  EXPECT_EQ(detector, HaarFaceRectangles::shared()) << "one detector per process";
  const auto faces = detector->detect(image);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  const NormalizedBox& box = faces->front();
  // Back to pixels, rows from the top.
  const double x = box.x * kPortraitWidth, w = box.width * kPortraitWidth;
  const double y = (1 - box.y - box.height) * kPortraitHeight, h = box.height * kPortraitHeight;
  EXPECT_NEAR(x, 155, 25);
  EXPECT_NEAR(y, 105, 25);
  EXPECT_NEAR(w, 222, 30);
  EXPECT_NEAR(h, 222, 30);
  std::optional<std::vector<NormalizedBox>> other;
  std::thread([&] { other = detector->detect(image); }).join();
  EXPECT_EQ(other, faces) << "each thread's own classifier answers the same";
}

TEST(HaarFaceRectangles, AMissingCascadeOrAnEmptyImageFailsTheRequest) {
  const auto pixels = testing::portraitGray();
  ASSERT_FALSE(pixels.empty());
  const HaarFaceRectangles missing("/nonexistent/cascade.xml");
  EXPECT_FALSE(missing.detect({pixels.data(), kPortraitWidth, kPortraitHeight}));
  EXPECT_FALSE(HaarFaceRectangles::shared()->detect({nullptr, 0, 0}));
  // A flat picture is a request that succeeded with no faces.
  const std::vector<uint8_t> flat(200 * 200, 128);
  EXPECT_EQ(HaarFaceRectangles::shared()->detect({flat.data(), 200, 200}),
            std::vector<NormalizedBox>{});
}

// Larger first, then top to bottom, then left to right; bottom-left origin.
TEST(FaceRectangles, BoxesComeLargerFirstThenTopLeftNormalised) {
  const auto boxes = normalizedFaceBoxes(
      {{50, 10, 10, 10}, {0, 50, 20, 20}, {10, 10, 10, 10}, {0, 0, 10, 10}}, 100, 100);
  EXPECT_EQ(
      boxes,
      (std::vector<NormalizedBox>{
          {0.0, 0.3, 0.2, 0.2}, {0.0, 0.9, 0.1, 0.1}, {0.1, 0.8, 0.1, 0.1}, {0.5, 0.8, 0.1, 0.1}}));
}

// Scripted faces: filled near-black rectangles of 8 pixels or more in a bright ring.
TEST(ScriptedFaceRectangles, AnswersDrawnMarkersAsFaces) {
  std::vector<uint8_t> pixels(80 * 48);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(40 + (i * 37) % 150);
  const auto draw = [&](int x, int y, int w, int h, bool hasRing = true) {
    for (int r = y - 2; r < y + h + 2; ++r) {
      for (int c = x - 2; c < x + w + 2; ++c) {
        const bool inside = r >= y && r < y + h && c >= x && c < x + w;
        if (inside || hasRing) pixels[size_t(r * 80 + c)] = inside ? 3 : 250;
      }
    }
  };
  draw(4, 4, 10, 12);           // a face
  draw(40, 30, 7, 7);           // too small
  draw(30, 2, 20, 20);          // the larger face
  draw(60, 20, 12, 12, false);  // dark, but in no ring
  const ScriptedFaceRectangles scripted;
  const auto faces = scripted.detect({pixels.data(), 80, 48});
  ASSERT_TRUE(faces);
  EXPECT_EQ(*faces, normalizedFaceBoxes({{30, 2, 20, 20}, {4, 4, 10, 12}}, 80, 48));
  EXPECT_FALSE(scripted.detect({nullptr, 0, 0}));
}

// The cubic enlargement keeps a flat picture flat and an edge in place.
TEST(FaceRectangles, CubicResizeEnlargesInPlace) {
  std::vector<uint8_t> pixels(8 * 4, 200);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) pixels[size_t(r * 8 + c)] = 20;
  }
  std::vector<uint8_t> big(24 * 12);
  resizeGrayCubic({pixels.data(), 8, 4}, 24, 12, big.data());
  EXPECT_EQ(big[0], 20);
  EXPECT_EQ(big[23], 200);
  EXPECT_EQ(big[11 * 24 + 3], 20);
  EXPECT_EQ(big[11 * 24 + 20], 200);
}

}  // namespace
}  // namespace platform::vision
