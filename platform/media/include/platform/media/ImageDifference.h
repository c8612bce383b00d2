// ImageDifference: small RGB copies of pixel buffers and their mean colour difference in Lab
// space (CIE76 delta E), for comparing two frames cheaply.
#pragma once

#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelRotation.h"

namespace platform::media {

// Red, green, blue in 0...1 per pixel, rows top down, no padding. A value.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // 3 per pixel
};

// The image as RGB: BGRA as it is, 4:2:0 YCbCr through the BT.709 matrix in its range.
// Throws std::invalid_argument for an unknown format.
RgbImage rgbImage(const PixelBuffer& image);

// A copy `scale` times the size (each side at least one pixel), each pixel the mean of the
// source pixels whose centres fall into it. REQUIRES: 0 < scale <= 1.
RgbImage scaledCopy(const RgbImage& image, double scale);

// A tenth of the width and height of `image`.
RgbImage tenthSizeCopy(const PixelBuffer& image);

RgbImage turned(const RgbImage& image, QuarterTurn turn);

// The mean CIE76 delta E between `a` and `b` over a's extent, both read as sRGB (D65 white).
// Where `b` does not cover a pixel of `a`, that pixel is compared with black. An empty `a`
// gives 0.
float meanLabDeltaE(const RgbImage& a, const RgbImage& b);

}  // namespace platform::media
