/*
 * Runs the shared landmark detector on a decoded portrait and on inputs that hold no face. Results
 * are checked as fractions rather than pixels, with y growing upwards, so the expected ranges do
 * not depend on the picture's size.
 */
#include "platform/vision/FaceLandmarks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Portrait.h"

namespace platform::vision {
namespace {

using testing::kPortraitHeight;
using testing::kPortraitWidth;
using testing::portraitGray;
constexpr int kWidth = kPortraitWidth, kHeight = kPortraitHeight;

TEST(FaceLandmarks, ThePortraitsFaceAndClosedMouthAreFound) {
  const auto pixels = portraitGray();
  // A failed or partial decode gives fewer bytes; stopping here keeps detect from reading past the
  // buffer.
  ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
  const auto detector = FaceLandmarkDetector::shared();
  EXPECT_EQ(detector, FaceLandmarkDetector::shared()) << "the model is loaded once";
  const auto faces = detector->detect({pixels.data(), kWidth, kHeight});
  ASSERT_EQ(faces.size(), 1u);
  const auto& face = faces.front();
  // The face lies in the picture's upper middle (origin at the bottom left).
  const double cx = face.boundingBox.x + face.boundingBox.width / 2;
  // Measured from the bottom: 0.6 of 600 rows puts the centre 240 rows below the top.
  const double cy = face.boundingBox.y + face.boundingBox.height / 2;
  EXPECT_NEAR(cx, 0.5, 0.1);
  EXPECT_NEAR(cy, 0.6, 0.15);
  ASSERT_EQ(face.innerLips.size(), 8u);
  // Starting at opposite ends lets the first lip point replace both.
  double low = 1, high = 0;
  for (const auto& p : face.innerLips) {
    // The mouth: the middle of the box across, its lower part.
    EXPECT_GT(p.x, 0.25);
    EXPECT_LT(p.x, 0.75);
    EXPECT_GT(p.y, 0.05);
    EXPECT_LT(p.y, 0.45);
    low = std::min(low, p.y);
    high = std::max(high, p.y);
  }
  EXPECT_LT(high - low, 0.05) << "a closed mouth";
}

TEST(FaceLandmarks, BlankOrTinyImagesHaveNoFaceAndAMissingModelIsAnError) {
  std::vector<uint8_t> gray(640 * 480, 128);
  const auto detector = FaceLandmarkDetector::shared();
  EXPECT_TRUE(detector->detect({gray.data(), 640, 480}).empty());
  EXPECT_TRUE(detector->detect({gray.data(), 1, 1}).empty());
  EXPECT_TRUE(detector->detect({nullptr, 640, 480}).empty());
  // The default model is already loaded here, so its detector must not answer for another path.
  EXPECT_THROW(FaceLandmarkDetector::shared("/no/such/model.dat"), VisionError);
}

}  // namespace
}  // namespace platform::vision
