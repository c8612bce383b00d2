/*
 * Cuts rectangles of 8-bit brightness out of a frame plane and derives cropped, row-limited or
 * contrast-stretched images from them. Each result owns tightly packed rows, so its row stride
 * equals its width, and keeps the position of its corner so that coordinates map back to the
 * source. Cutting from a plane refuses a rectangle that reaches outside it, while cropping an
 * existing image clamps to what is there.
 */
#include <halvard/sensitive_data/GrayImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace halvard::sensitive_data {

namespace {

GrayImage imageOver(std::vector<uint8_t> bytes, int64_t width, int64_t height,
                    geometry::Point origin) {
  GrayImage image;
  image.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  image.widthPx = width;
  image.heightPx = height;
  image.originPx = origin;
  return image;
}

}  // namespace

std::optional<GrayImage> makeGrayImage(const uint8_t* luma, int64_t rowBytes, int64_t planeWidth,
                                       int64_t planeHeight, const geometry::Rectangle& rect) {
  if (luma == nullptr || rect.isNull() || !std::isfinite(rect.origin.x) ||
      !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
      !std::isfinite(rect.size.height)) {
    return std::nullopt;
  }
  // Bounding the values before conversion matters: a double outside the int64_t range has no
  // defined conversion, and the sums below could overflow.
  const double limit = 1e12;
  if (std::fabs(rect.origin.x) > limit || std::fabs(rect.origin.y) > limit ||
      std::fabs(rect.size.width) > limit || std::fabs(rect.size.height) > limit) {
    return std::nullopt;
  }
  const int64_t x = int64_t(rect.origin.x);
  const int64_t y = int64_t(rect.origin.y);
  const int64_t w = int64_t(rect.size.width);
  const int64_t h = int64_t(rect.size.height);
  // Fractions were cut off above, so a width of 0.9 is empty here. Rows must hold at least
  // planeWidth bytes, one per pixel, for the copies to stay within them.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > planeWidth || y + h > planeHeight ||
      planeWidth > rowBytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size_t(w * h));
  for (int64_t i = 0; i < h; ++i) {
    std::memcpy(bytes.data() + w * i, luma + rowBytes * (y + i) + x, size_t(w));
  }
  return imageOver(std::move(bytes), w, h, rect.origin);
}

// Stretches contrast by region: each 64 × 64 block gets a dark level and a spread from its 2nd and
// 98th percentiles, and both are interpolated between block centres so that no block edges show.
GrayImage GrayImage::withLocalContrast(bool isDimmedOnly) const {
  const int64_t bx = (widthPx + 63) / 64;
  const int64_t by = (heightPx + 63) / 64;
  // These defaults leave a pixel as it is, since (v - 0) * 255 / 255 is v; they stay in force for
  // blocks skipped below.
  std::vector<float> low(size_t(bx * by), 0.0f);
  std::vector<float> spread(size_t(bx * by), 255.0f);
  std::array<int64_t, 256> histogram;
  const uint8_t* in = data();
  for (int64_t j = 0; j < by; ++j) {
    for (int64_t i = 0; i < bx; ++i) {
      histogram.fill(0);
      const int64_t y0 = 64 * j, y1 = std::min(y0 + 64, heightPx);
      const int64_t x0 = 64 * i, x1 = std::min(x0 + 64, widthPx);
      int64_t n = 0;
      // Every second pixel in both directions is enough for percentiles: a full block gives 1024
      // samples.
      for (int64_t y = y0; y < y1; y += 2) {
        for (int64_t x = x0; x < x1; x += 2) {
          ++histogram[in[y * widthPx + x]];
          ++n;
        }
      }
      int64_t p2 = 255, p98 = 255;
      int64_t count = 0;
      bool haveP2 = false;
      for (int v = 0; v < 256; ++v) {
        count += histogram[size_t(v)];
        // Whole-number comparison of the share: with 1024 samples the 2nd percentile is the first
        // value whose running count reaches 21.
        if (!haveP2 && 100 * count >= 2 * n) {
          p2 = v;
          haveP2 = true;
        }
        if (100 * count >= 98 * n) {
          p98 = v;
          break;
        }
      }
      // A block that already has bright pixels is left alone when only dimmed areas are wanted.
      if (isDimmedOnly && p98 >= 160) continue;
      low[size_t(j * bx + i)] = float(p2);
      // The minimum of 64 avoids division by zero and limits the gain to about four. With levels
      // 100 and 130, a pixel of 130 becomes 30 * 255 / 64, so 119 rather than 255.
      spread[size_t(j * bx + i)] = float(std::max<int64_t>(p98 - p2, 64));
    }
  }
  std::vector<uint8_t> out(size_t(widthPx * heightPx));
  std::vector<float> rowLow(static_cast<size_t>(bx));
  std::vector<float> rowSpread(static_cast<size_t>(bx));
  for (int64_t y = 0; y < heightPx; ++y) {
    // Turns a pixel row into a position between block centres: row 64 gives about 0.51, midway
    // between blocks 0 and 1. Clamping makes the outer half blocks use the edge block's values
    // unmixed.
    const float fy = std::clamp((float(y) + 0.5f) / 64.0f - 0.5f, 0.0f, float(by - 1));
    const int64_t j0 = int64_t(fy);
    const int64_t j1 = std::min(j0 + 1, by - 1);
    const float ty = fy - float(j0);
    for (int64_t i = 0; i < bx; ++i) {
      // Mixing vertically once per row leaves only the horizontal mix for each pixel.
      rowLow[size_t(i)] = low[size_t(j1 * bx + i)] * ty + low[size_t(j0 * bx + i)] * (1 - ty);
      rowSpread[size_t(i)] =
          spread[size_t(j1 * bx + i)] * ty + spread[size_t(j0 * bx + i)] * (1 - ty);
    }
    for (int64_t x = 0; x < widthPx; ++x) {
      const float fx = std::clamp((float(x) + 0.5f) / 64.0f - 0.5f, 0.0f, float(bx - 1));
      const int64_t i0 = int64_t(fx);
      const int64_t i1 = std::min(i0 + 1, bx - 1);
      const float tx = fx - float(i0);
      const float l = rowLow[size_t(i1)] * tx + rowLow[size_t(i0)] * (1 - tx);
      const float s = rowSpread[size_t(i1)] * tx + rowSpread[size_t(i0)] * (1 - tx);
      const float v = (float(in[y * widthPx + x]) - l) * 255.0f / s;
      out[size_t(y * widthPx + x)] = uint8_t(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return imageOver(std::move(out), widthPx, heightPx, originPx);
}

// Takes a rectangle in the coordinates of originPx, rounds it outward to whole pixels and clamps
// it to the image. Results under 16 pixels either way are refused.
std::optional<GrayImage> GrayImage::cropped(const geometry::Rectangle& rect) const {
  if (rect.isNull()) return std::nullopt;
  const double fx0 = std::floor(rect.minX() - originPx.x);
  const double fx1 = std::ceil(rect.maxX() - originPx.x);
  const double fy0 = std::floor(rect.minY() - originPx.y);
  const double fy1 = std::ceil(rect.maxY() - originPx.y);
  if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) {
    return std::nullopt;
  }
  // Clamping happens while the values are still doubles, so a huge rectangle cannot overflow the
  // conversion.
  const int64_t x0 = int64_t(std::max(0.0, fx0));
  const int64_t x1 = int64_t(std::min(double(widthPx), fx1));
  const int64_t y0 = int64_t(std::max(0.0, fy0));
  const int64_t y1 = int64_t(std::min(double(heightPx), fy1));
  if (!(x1 - x0 > 15 && y1 - y0 > 15)) return std::nullopt;
  const int64_t w = x1 - x0;
  std::vector<uint8_t> out(size_t(w * (y1 - y0)));
  for (int64_t y = y0; y < y1; ++y) {
    std::memcpy(out.data() + (y - y0) * w, data() + y * widthPx + x0, size_t(w));
  }
  // The new corner is the clamped one: an image at x = 100 cropped from 110.4 starts at 110.
  return imageOver(std::move(out), w, y1 - y0,
                   geometry::Point{originPx.x + double(x0), originPx.y + double(y0)});
}

// Row numbers count from the top of this image, with end exclusive. Out-of-range limits are
// clamped, and an empty range gives no image.
std::optional<GrayImage> GrayImage::rows(int64_t first, int64_t end) const {
  const int64_t s = std::max<int64_t>(first, 0);
  const int64_t e = std::min(end, heightPx);
  if (s >= e) return std::nullopt;
  std::vector<uint8_t> out(data() + s * widthPx, data() + e * widthPx);
  return imageOver(std::move(out), widthPx, e - s,
                   geometry::Point{originPx.x, originPx.y + double(s)});
}

}  // namespace halvard::sensitive_data
