// Quarter turns of captured frames and the small-copy colour difference used to tell which way a
// device was turned.
#include <gtest/gtest.h>

#include <cstring>

#include <platform/media/ImageDifference.h>
#include <platform/media/PixelRotation.h>

namespace platform::media {
namespace {

// Every sample of every plane a function of its place, so that a misplaced sample shows.
void fill(PixelBuffer& image) {
  for (int plane = 0; plane < image.planeCount(); ++plane) {
    const int bytes = image.bytesPerSample(plane);
    for (int y = 0; y < image.planeHeight(plane); ++y) {
      for (int x = 0; x < image.planeWidth(plane) * bytes; ++x) {
        image.baseAddress(plane)[y * image.bytesPerRow(plane) + x] =
            static_cast<uint8_t>(x * 7 + y * 13 + plane * 51);
      }
    }
  }
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int plane = 0; plane < a.planeCount(); ++plane) {
    const int bytes = a.bytesPerSample(plane);
    for (int y = 0; y < a.planeHeight(plane); ++y) {
      if (std::memcmp(a.baseAddress(plane) + y * a.bytesPerRow(plane),
                      b.baseAddress(plane) + y * b.bytesPerRow(plane),
                      static_cast<size_t>(a.planeWidth(plane) * bytes)) != 0) {
        return false;
      }
    }
  }
  return true;
}

TEST(FrameTurn, FourTurnsEachWayGiveTheImageBackAndCornersLandWhereTheyShould) {
  for (PixelFormat format : {PixelFormat::bgra32, PixelFormat::yuv420BiPlanarVideoRange,
                             PixelFormat::yuv420PlanarFullRange}) {
    for (QuarterTurn turn : {QuarterTurn::clockwise, QuarterTurn::counterClockwise}) {
      PixelBuffer original(format, 8, 4);
      fill(original);
      PixelBuffer a(format, 8, 4), b(format, 4, 8);
      rotateQuarterTurn(original, b, turn);
      // The source's top-left sample goes to the top-right (clockwise) or bottom-left corner.
      const int bytes = format == PixelFormat::bgra32 ? 4 : 1;
      const uint8_t* corner = turn == QuarterTurn::clockwise
                                  ? b.baseAddress(0) + (b.width() - 1) * bytes
                                  : b.baseAddress(0) + (b.height() - 1) * b.bytesPerRow(0);
      EXPECT_EQ(*corner, original.baseAddress(0)[0]);
      rotateQuarterTurn(b, a, turn);
      PixelBuffer c(format, 4, 8);
      rotateQuarterTurn(a, c, turn);
      PixelBuffer d(format, 8, 4);
      rotateQuarterTurn(c, d, turn);
      EXPECT_TRUE(samePixels(original, d)) << static_cast<int>(format);
      EXPECT_FALSE(samePixels(original, a));
    }
  }
}

TEST(FrameTurn, RefusesADestinationOfAnotherSizeOrFormat) {
  PixelBuffer source(PixelFormat::bgra32, 8, 4);
  PixelBuffer sameSize(PixelFormat::bgra32, 8, 4);
  PixelBuffer otherFormat(PixelFormat::yuv420BiPlanarFullRange, 4, 8);
  EXPECT_THROW(rotateQuarterTurn(source, sameSize, QuarterTurn::clockwise), std::invalid_argument);
  EXPECT_THROW(rotateQuarterTurn(source, otherFormat, QuarterTurn::clockwise),
               std::invalid_argument);
}

TEST(FrameTurn, TenthSizeCopyAndLabDifference) {
  PixelBuffer white(PixelFormat::bgra32, 640, 360);
  std::memset(white.baseAddress(0), 255, static_cast<size_t>(white.bytesPerRow(0)) * 360);
  PixelBuffer black(PixelFormat::bgra32, 640, 360);
  const RgbImage w = tenthSizeCopy(white), k = tenthSizeCopy(black);
  EXPECT_EQ(w.width, 64);
  EXPECT_EQ(w.height, 36);
  EXPECT_FLOAT_EQ(meanLabDeltaE(w, w), 0.0f);
  EXPECT_NEAR(meanLabDeltaE(w, k), 100.0f, 0.01f);
  // Only the part b covers is compared with it; the rest of a is compared with black.
  RgbImage half = scaledCopy(w, 0.5);
  EXPECT_NEAR(meanLabDeltaE(w, half), 75.0f, 0.01f);
}

TEST(FrameTurn, RgbCopiesReadChromaFromEitherFullRangeLayout) {
  // The same picture, Cb and Cr interleaved or in planes of their own, with every chroma
  // sample different so that a swapped or misplaced one shows.
  PixelBuffer biPlanar(PixelFormat::yuv420BiPlanarFullRange, 8, 4);
  PixelBuffer planar(PixelFormat::yuv420PlanarFullRange, 8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const auto luma = static_cast<uint8_t>(40 + 20 * x + 5 * y);
      biPlanar.baseAddress(0)[y * biPlanar.bytesPerRow(0) + x] = luma;
      planar.baseAddress(0)[y * planar.bytesPerRow(0) + x] = luma;
    }
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const auto cb = static_cast<uint8_t>(60 + 30 * x + 10 * y);
      const auto cr = static_cast<uint8_t>(200 - 25 * x - 15 * y);
      biPlanar.baseAddress(1)[y * biPlanar.bytesPerRow(1) + 2 * x] = cb;
      biPlanar.baseAddress(1)[y * biPlanar.bytesPerRow(1) + 2 * x + 1] = cr;
      planar.baseAddress(1)[y * planar.bytesPerRow(1) + x] = cb;
      planar.baseAddress(2)[y * planar.bytesPerRow(2) + x] = cr;
    }
  }
  const RgbImage a = rgbImage(biPlanar), b = rgbImage(planar);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.rgb, b.rgb);
  EXPECT_GT(meanLabDeltaE(a, rgbImage(PixelBuffer(PixelFormat::yuv420PlanarFullRange, 8, 4))), 1);
}

}  // namespace
}  // namespace platform::media
