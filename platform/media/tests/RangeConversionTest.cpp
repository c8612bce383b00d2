#include "RangeConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using platform::media::detail::planar420ToFullRangeBiPlanar;

// Every 8-bit value, in vector-width runs and in the scalar tail, expands to the exactly rounded
// full-range value.
TEST(RangeConversion, ExpandsEveryValueExactly) {
  const int width = 512 + 6, height = 2;  // 512 luma / 259 chroma per row: both paths
  std::vector<uint8_t> y(width * height), cb(width / 2), cr(width / 2);
  for (int i = 0; i < width * height; ++i) y[i] = uint8_t(i % 256);
  for (int i = 0; i < width / 2; ++i) {
    cb[i] = uint8_t(i % 256);
    cr[i] = uint8_t(255 - i % 256);
  }
  const uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  const int strides[3] = {width, width / 2, width / 2};
  std::vector<uint8_t> luma(width * height), chroma(width);
  planar420ToFullRangeBiPlanar(planes, strides, luma.data(), width, chroma.data(), width, width, 0,
                               height, true);
  auto exact = [](int v, int offset, double scale, int centre) {
    return int(std::clamp(std::lround((v - offset) * scale) + centre, 0L, 255L));
  };
  for (int i = 0; i < width * height; ++i) {
    ASSERT_EQ(luma[i], exact(y[i], 16, 255.0 / 219, 0)) << int(y[i]);
  }
  for (int i = 0; i < width / 2; ++i) {
    ASSERT_EQ(chroma[2 * i], exact(cb[i], 128, 255.0 / 224, 128)) << int(cb[i]);
    ASSERT_EQ(chroma[2 * i + 1], exact(cr[i], 128, 255.0 / 224, 128)) << int(cr[i]);
  }
  // Full-range input is copied and interleaved as it is.
  planar420ToFullRangeBiPlanar(planes, strides, luma.data(), width, chroma.data(), width, width, 0,
                               height, false);
  EXPECT_EQ(luma, y);
  for (int i = 0; i < width / 2; ++i) EXPECT_EQ(chroma[2 * i + 1], cr[i]);
}
