#include <Tarnwell/RotationDetection.h>

#include <exception>
#include <optional>

namespace tarnwell {

namespace {

using platform::media::QuarterTurn;
using platform::media::RgbImage;

constexpr float kNoAverage = 100.0f;

std::optional<RgbImage> smallCopy(const platform::media::PixelBuffer& image) {
  try {
    return platform::media::tenthSizeCopy(image);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool RotationDetection::didRotateClockwise(const RgbImage& smallPrev, const RgbImage& smallNext) {
  const float dLeft =
      platform::media::meanLabDeltaE(smallPrev, turned(smallNext, QuarterTurn::counterClockwise));
  const float dRight =
      platform::media::meanLabDeltaE(smallPrev, turned(smallNext, QuarterTurn::clockwise));
  return dRight > dLeft;
}

bool RotationDetection::didRotateClockwise(const platform::media::PixelBuffer& prev,
                                           const platform::media::PixelBuffer& next) {
  auto smallPrev = smallCopy(prev);
  auto smallNext = smallCopy(next);
  if (!smallPrev || !smallNext) {
    // Neither side can be averaged: both count as 100, and equal values answer false.
    return false;
  }
  return didRotateClockwise(*smallPrev, *smallNext);
}

}  // namespace tarnwell
