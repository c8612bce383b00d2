/*
 * Measures how alike two regions of a picture are. crop cuts a rectangle out of a frame;
 * structuralSimilarity scales two such regions to one small square and compares their luma
 * statistics, while histogramIntersection compares the brightness counts made by histogram. Pixels
 * are four bytes, blue first. Regions too thin and histograms without counts score 1, as if alike.
 */
#include "halvard/mask_tracking/RegionComparison.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvard::mask_tracking {

namespace {

using platform::image::Bitmap;
using platform::image::BitmapFormat;

constexpr std::uint32_t kComparedSizePx = 64;
// Both constants keep the quotient in structuralSimilarity defined: two black regions would
// otherwise give 0 / 0.
constexpr double kC1 = 6.5025;
constexpr double kC2 = 58.5225;

// For each output position along one axis, the source positions and their weights.
std::vector<std::vector<std::pair<std::uint32_t, double>>> axisWeights(std::uint32_t from,
                                                                       std::uint32_t to) {
  std::vector<std::vector<std::pair<std::uint32_t, double>>> weights(to);
  const double ratio = static_cast<double>(from) / to;
  for (std::uint32_t o = 0; o < to; ++o) {
    if (from > to) {
      // Area average: the source span the output pixel covers.
      const double start = o * ratio;
      const double end = (o + 1) * ratio;
      for (auto s = static_cast<std::uint32_t>(start); s < from && s < end; ++s) {
        const double overlap = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
        // The weights of one output position add up to 1. Shrinking 5 to 2 has a ratio of 2.5:
        // output 0 covers sources 0, 1 and half of 2, weighted 0.4, 0.4 and 0.2.
        if (overlap > 0) weights[o].emplace_back(s, overlap / ratio);
      }
    } else {
      // Bilinear between the two nearest source centres.
      const double x = std::clamp((o + 0.5) * ratio - 0.5, 0.0, from - 1.0);
      // Enlarging 2 to 4, output 1 lies at 1.5 x 0.5 - 0.5 = 0.25, so source 0 weighs 0.75 and
      // source 1 weighs 0.25. With equal sizes the fraction is 0 and the pixel is copied.
      const auto left = static_cast<std::uint32_t>(x);
      const double fraction = x - left;
      weights[o].emplace_back(left, 1 - fraction);
      if (fraction > 0 && left + 1 < from) weights[o].emplace_back(left + 1, fraction);
    }
  }
  return weights;
}

}  // namespace

Bitmap crop(const Bitmap& image, const geometry::Rect& bounds) {
  // The rectangle standardised, then intersected with the image.
  const double rx = std::min(bounds.x, bounds.x + bounds.width);
  const double ry = std::min(bounds.y, bounds.y + bounds.height);
  const double x0 = std::max(rx, 0.0);
  const double y0 = std::max(ry, 0.0);
  const double x1 = std::min(rx + std::abs(bounds.width), static_cast<double>(image.widthPx));
  const double y1 = std::min(ry + std::abs(bounds.height), static_cast<double>(image.heightPx));
  // An empty intersection still yields one pixel, a size for which structuralSimilarity answers 1.
  if (!(x1 > x0 && y1 > y0)) return Bitmap::make(BitmapFormat::kBGRA8, 1, 1);  // NaN too
  // Every pixel the intersection touches.
  const double left = std::floor(x0), top = std::floor(y0);
  // x from 1.5 to 3.2 takes columns 1 to 3, so w is 4 - 1 = 3. x1 and y1 are at most the image's
  // whole-number size, so rounding up cannot pass its edge.
  const double right = std::ceil(x1), bottom = std::ceil(y1);
  const auto l = static_cast<std::uint32_t>(left), t = static_cast<std::uint32_t>(top);
  const auto w = static_cast<std::uint32_t>(right - left);
  const auto h = static_cast<std::uint32_t>(bottom - top);
  Bitmap out = Bitmap::make(BitmapFormat::kBGRA8, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(image.row(t + y) + 4 * l, 4 * w, out.row(y));
  }
  return out;
}

Bitmap drawScaled(const Bitmap& image, std::uint32_t widthPx, std::uint32_t heightPx) {
  const auto across = axisWeights(image.widthPx, widthPx);
  const auto down = axisWeights(image.heightPx, heightPx);
  // Rows first, in doubles, then columns.
  std::vector<double> rows(static_cast<std::size_t>(image.heightPx) * widthPx * 4, 0.0);
  // Nothing is rounded in this pass, so each output byte is rounded just once, at the end.
  for (std::uint32_t y = 0; y < image.heightPx; ++y) {
    const std::uint8_t* src = image.row(y);
    double* dst = rows.data() + static_cast<std::size_t>(y) * widthPx * 4;
    for (std::uint32_t o = 0; o < widthPx; ++o) {
      for (const auto& [s, w] : across[o]) {
        for (int c = 0; c < 4; ++c) dst[o * 4 + c] += w * src[s * 4 + c];
      }
    }
  }
  Bitmap out = Bitmap::make(BitmapFormat::kBGRA8, widthPx, heightPx);
  for (std::uint32_t o = 0; o < heightPx; ++o) {
    std::uint8_t* dst = out.row(o);
    for (std::uint32_t x = 0; x < widthPx; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (const auto& [s, w] : down[o])
          sum += w * rows[(static_cast<std::size_t>(s) * widthPx + x) * 4 + c];
        // The weights make a mean of bytes, so the clamp only has to catch floating-point error
        // before the narrowing cast.
        dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

Histogram histogram(const Bitmap& image) {
  Histogram bins{};
  for (std::uint32_t y = 0; y < image.heightPx; ++y) {
    const std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < image.widthPx; ++x, p += 4) {
      // Alpha is left out. The mean is cut to a whole number from 0 to 255, which is the index
      // range the bins must cover.
      ++bins[(p[0] + p[1] + p[2]) / 3];
    }
  }
  return bins;
}

std::vector<double> luma(const Bitmap& image) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(image.widthPx) * image.heightPx);
  for (std::uint32_t y = 0; y < image.heightPx; ++y) {
    const std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < image.widthPx; ++x, p += 4) {
      // These weights add up to 1, so a grey pixel keeps its value.
      values.push_back(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);  // B, G, R order
    }
  }
  return values;
}

double structuralSimilarity(const Bitmap& x, const Bitmap& y) {
  // Returning here also keeps a zero size away from axisWeights, whose clamp needs at least one
  // source pixel.
  if (x.widthPx < 2 || x.heightPx < 2 || y.widthPx < 2 || y.heightPx < 2) return 1;
  const auto a = luma(drawScaled(x, kComparedSizePx, kComparedSizePx));
  const auto b = luma(drawScaled(y, kComparedSizePx, kComparedSizePx));
  // Both pictures are now 64 x 64, so one index serves both and n is not zero.
  const double n = static_cast<double>(a.size());
  double meanA = 0, meanB = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    meanA += a[i];
    meanB += b[i];
  }
  meanA /= n;
  meanB /= n;
  double varA = 0, varB = 0, cov = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    varA += (a[i] - meanA) * (a[i] - meanA);
    varB += (b[i] - meanB) * (b[i] - meanB);
    cov += (a[i] - meanA) * (b[i] - meanB);
  }
  varA /= n;
  varB /= n;
  cov /= n;
  // The statistics cover the whole region at once, not a sliding window. Flat regions of 30 and
  // 255 have no variance, so the second factors cancel and the means alone give about 0.23.
  // Opposite patterns have a negative covariance and can score below 0.
  return ((2 * meanA * meanB + kC1) * (2 * cov + kC2)) /
         ((meanA * meanA + meanB * meanB + kC1) * (varA + varB + kC2));
}

double histogramIntersection(const Histogram& h1, const Histogram& h2) {
  std::int64_t total1 = 0, total2 = 0, shared = 0;
  for (std::size_t i = 0; i < h1.size(); ++i) {
    total1 += h1[i];
    total2 += h2[i];
    shared += std::min(h1[i], h2[i]);
  }
  if (total1 <= 0 || total2 <= 0) return 1;
  // The larger total lowers the score of regions of unequal size: 16 and 4 pixels of one
  // brightness give 4 / 16 = 0.25.
  return static_cast<double>(shared) / static_cast<double>(std::max(total1, total2));
}

}  // namespace halvard::mask_tracking
