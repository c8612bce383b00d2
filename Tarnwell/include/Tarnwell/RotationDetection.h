// RotationDetection: which way a device was turned, told from its last frame before the turn and
// its first frame after it.
#pragma once

#include <platform/media/ImageDifference.h>
#include <platform/media/PixelBuffer.h>

namespace tarnwell {

// Stateless; safe from any thread. Both frames are compared at a tenth of their size.
//
//   bool clockwise = RotationDetection::didRotateClockwise(lastLandscape, firstPortrait);
class RotationDetection {
 public:
  RotationDetection() = delete;

  // True when `next` turned a quarter turn counter-clockwise looks more like `prev` (by mean
  // Lab difference over prev's extent) than `next` turned clockwise does; equal differences, or
  // a difference that is not a number, give false. Never throws: an image it cannot read
  // counts as a difference of 100 on its side.
  static bool didRotateClockwise(const platform::media::PixelBuffer& prev,
                                 const platform::media::PixelBuffer& next);

  // The comparison itself, on small copies: dRight > dLeft.
  static bool didRotateClockwise(const platform::media::RgbImage& smallPrev,
                                 const platform::media::RgbImage& smallNext);
};

}  // namespace tarnwell
