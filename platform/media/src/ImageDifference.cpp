/*
 * Turns pixel buffers into float RGB images and measures how far apart two such images look.
 * rgbImage does the decoding, scaledCopy and turned derive new images from its result, and
 * meanLabDeltaE compares two of them in CIE Lab. Rows are packed without padding, three floats to
 * a pixel, so pixel (x, y) starts at (y * width + x) * 3 throughout.
 */
#include "platform/media/ImageDifference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace platform::media {

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Undoes the sRGB transfer curve, converts to XYZ, then to Lab. White (1, 1, 1) gives x = y = z =
// 1 and so L = 100 with a and b at about 0; black gives f = 4/29 on all three axes and so L = 0.
std::array<float, 3> lab(const float* rgb) {
  auto linear = [](float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  const float r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
  // sRGB to XYZ, relative to the D65 white point.
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
  const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
  auto f = [](float t) {
    constexpr float kDelta = 6.0f / 29.0f;
    // The cube root is too steep near zero, so below (6/29)^3, about 0.0089, a straight line that
    // meets it smoothly takes over.
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0f / 29.0f;
  };
  const float fx = f(x), fy = f(y), fz = f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

}  // namespace

RgbImage rgbImage(const PixelBuffer& image) {
  RgbImage out;
  out.width = image.width();
  out.height = image.height();
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  float* dst = out.rgb.data();
  switch (image.format()) {
    case PixelFormat::bgra32:
      for (int y = 0; y < out.height; ++y) {
        const uint8_t* row =
            image.baseAddress(0) + static_cast<std::ptrdiff_t>(y) * image.bytesPerRow(0);
        for (int x = 0; x < out.width; ++x, dst += 3) {
          // Bytes lie in the order B, G, R, A, so red comes from offset 2; alpha is ignored.
          dst[0] = row[4 * x + 2] / 255.0f;
          dst[1] = row[4 * x + 1] / 255.0f;
          dst[2] = row[4 * x] / 255.0f;
        }
      }
      return out;
    case PixelFormat::yuv420BiPlanarFullRange:
    case PixelFormat::yuv420BiPlanarVideoRange:
    case PixelFormat::yuv420PlanarFullRange: {
      const bool full = image.format() != PixelFormat::yuv420BiPlanarVideoRange;
      // Video range puts luma in 16 to 235 and chroma in a span of 224 around 128, so a luma byte
      // of 235 gives (235 - 16) / 219 = 1. Full range uses all 255 steps with no luma offset.
      const float yOffset = full ? 0 : 16, yScale = full ? 255 : 219, cScale = full ? 255 : 224;
      // Cb and Cr interleaved in plane 1, or each in a plane of its own.
      const bool planar = image.planeCount() == 3;
      const int crPlane = planar ? 2 : 1;
      const int crOffset = planar ? 0 : 1;
      const int chromaStep = planar ? 1 : 2;
      for (int y = 0; y < out.height; ++y) {
        const uint8_t* luma =
            image.baseAddress(0) + static_cast<std::ptrdiff_t>(y) * image.bytesPerRow(0);
        const uint8_t* cbRow =
            image.baseAddress(1) + static_cast<std::ptrdiff_t>(y / 2) * image.bytesPerRow(1);
        const uint8_t* crRow = image.baseAddress(crPlane) +
                               static_cast<std::ptrdiff_t>(y / 2) * image.bytesPerRow(crPlane) +
                               crOffset;
        for (int x = 0; x < out.width; ++x, dst += 3) {
          const float l = (luma[x] - yOffset) / yScale;
          // One chroma sample covers 2x2 pixels. For x = 5 the sample index is 2, which is byte 4
          // when Cb and Cr are interleaved and byte 2 when they have their own planes.
          const float cb = (cbRow[chromaStep * (x / 2)] - 128.0f) / cScale;
          const float cr = (crRow[chromaStep * (x / 2)] - 128.0f) / cScale;
          // These are the BT.709 factors, whatever matrix the image was coded with. Some Y, Cb and
          // Cr combinations fall outside the RGB cube, hence the clamp.
          dst[0] = clamp01(l + 1.5748f * cr);
          dst[1] = clamp01(l - 0.1873f * cb - 0.4681f * cr);
          dst[2] = clamp01(l + 1.8556f * cb);
        }
      }
      return out;
    }
    case PixelFormat::unknown:
      break;
  }
  throw std::invalid_argument("an RGB copy needs a BGRA or 4:2:0 image");
}

// Averages all source pixels that land in each output pixel. Sizes round down but stay at least 1,
// so at scale 0.1 a width of 25 becomes 2 and a width of 4 becomes 1.
RgbImage scaledCopy(const RgbImage& image, double scale) {
  RgbImage out;
  out.width = std::max(1, static_cast<int>(image.width * scale));
  out.height = std::max(1, static_cast<int>(image.height * scale));
  std::vector<double> sums(static_cast<size_t>(out.width) * out.height * 3, 0.0);
  std::vector<int> counts(static_cast<size_t>(out.width) * out.height, 0);
  for (int y = 0; y < image.height; ++y) {
    // Maps the pixel's centre, not its edge. Going from 20 rows to 2, row 9 gives 9.5 * 2 / 20 =
    // 0.95 and lands in row 0, while row 10 gives 1.05 and lands in row 1.
    const int oy =
        std::min(out.height - 1, static_cast<int>((y + 0.5) * out.height / image.height));
    for (int x = 0; x < image.width; ++x) {
      const int ox = std::min(out.width - 1, static_cast<int>((x + 0.5) * out.width / image.width));
      const size_t o = static_cast<size_t>(oy) * out.width + ox;
      const float* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      for (int c = 0; c < 3; ++c) sums[o * 3 + c] += p[c];
      ++counts[o];
    }
  }
  out.rgb.resize(sums.size());
  for (size_t o = 0; o < counts.size(); ++o) {
    for (int c = 0; c < 3; ++c) {
      // When enlarging, some output pixels receive no source pixel; they become black instead of
      // dividing by zero.
      out.rgb[o * 3 + c] = counts[o] ? static_cast<float>(sums[o * 3 + c] / counts[o]) : 0.0f;
    }
  }
  return out;
}

RgbImage tenthSizeCopy(const PixelBuffer& image) { return scaledCopy(rgbImage(image), 0.1); }

RgbImage turned(const RgbImage& image, QuarterTurn turn) {
  RgbImage out;
  out.width = image.height;
  out.height = image.width;
  out.rgb.resize(image.rgb.size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // In an image 3 wide and 2 high, the top left pixel goes to (1, 0), the top right corner,
      // when turned clockwise, and to (0, 2), the bottom left, otherwise.
      const int dx = turn == QuarterTurn::clockwise ? image.height - 1 - y : y;
      const int dy = turn == QuarterTurn::clockwise ? x : image.width - 1 - x;
      std::copy_n(&image.rgb[(static_cast<size_t>(y) * image.width + x) * 3], 3,
                  &out.rgb[(static_cast<size_t>(dy) * out.width + dx) * 3]);
    }
  }
  return out;
}

// The size of `a` sets the area: its pixels beyond the edge of `b` are compared with black, and
// pixels of `b` beyond `a` are not counted. Swapping the arguments can therefore change the result
// when sizes differ. An empty `a` gives 0.
float meanLabDeltaE(const RgbImage& a, const RgbImage& b) {
  if (a.width <= 0 || a.height <= 0) return 0;
  constexpr float kBlack[3] = {0, 0, 0};
  double total = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const auto la = lab(&a.rgb[(static_cast<size_t>(y) * a.width + x) * 3]);
      const float* pb = (x < b.width && y < b.height)
                            ? &b.rgb[(static_cast<size_t>(y) * b.width + x) * 3]
                            : kBlack;
      const auto lb = lab(pb);
      const float dl = la[0] - lb[0], da = la[1] - lb[1], db = la[2] - lb[2];
      total += std::sqrt(dl * dl + da * da + db * db);
    }
  }
  return static_cast<float>(total / (static_cast<double>(a.width) * a.height));
}

}  // namespace platform::media
