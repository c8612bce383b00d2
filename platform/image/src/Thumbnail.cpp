#include <platform/image/ExifOrientation.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/image/Thumbnail.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::image {

namespace {

// For each output index, the source range [begin, end) with the weights of its first and last
// source index (the inner ones weigh 1).
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  double firstWeight = 1;
  double lastWeight = 1;
};

std::vector<Span> spans(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> out(target);
  const double scale = double(source) / double(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double from = i * scale, to = (i + 1) * scale;
    Span& s = out[i];
    s.begin = static_cast<std::uint32_t>(std::floor(from));
    s.end = std::min(source, static_cast<std::uint32_t>(std::ceil(to)));
    if (s.end <= s.begin) s.end = s.begin + 1;
    s.firstWeight = std::min(to, double(s.begin + 1)) - from;
    s.lastWeight = s.end - s.begin > 1 ? to - double(s.end - 1) : s.firstWeight;
  }
  return out;
}

double weightAt(const Span& s, std::uint32_t index) {
  if (index == s.begin) return s.firstWeight;
  if (index + 1 == s.end) return s.lastWeight;
  return 1;
}

}  // namespace

Bitmap downscaled(const Bitmap& source, std::uint32_t widthPx, std::uint32_t heightPx) {
  if (widthPx == source.widthPx && heightPx == source.heightPx) return source;
  if (widthPx == 0 || heightPx == 0 || widthPx > source.widthPx || heightPx > source.heightPx) {
    throw ImageError(ImageError::Code::kInvalidBitmap,
                     "A thumbnail is never larger than its image");
  }
  const auto columns = spans(source.widthPx, widthPx);
  const auto rows = spans(source.heightPx, heightPx);
  Bitmap out = Bitmap::make(source.format, widthPx, heightPx);
  const bool gray = source.format == BitmapFormat::kGray8;
  std::vector<double> sums(static_cast<std::size_t>(widthPx) * 4);
  for (std::uint32_t oy = 0; oy < heightPx; ++oy) {
    std::fill(sums.begin(), sums.end(), 0.0);
    double rowWeights = 0;
    for (std::uint32_t sy = rows[oy].begin; sy < rows[oy].end; ++sy) {
      const double wy = weightAt(rows[oy], sy);
      rowWeights += wy;
      const std::uint8_t* in = source.row(sy);
      for (std::uint32_t ox = 0; ox < widthPx; ++ox) {
        double* sum = &sums[ox * 4];
        for (std::uint32_t sx = columns[ox].begin; sx < columns[ox].end; ++sx) {
          const double w = wy * weightAt(columns[ox], sx);
          if (gray) {
            sum[0] += w * in[sx];
            continue;
          }
          const std::uint8_t* p = in + sx * 4;
          const double wa = w * p[3];  // colour weighs by its opacity
          sum[0] += wa * p[0];
          sum[1] += wa * p[1];
          sum[2] += wa * p[2];
          sum[3] += wa;
        }
      }
    }
    std::uint8_t* o = out.row(oy);
    for (std::uint32_t ox = 0; ox < widthPx; ++ox) {
      const double* sum = &sums[ox * 4];
      double area = 0;
      for (std::uint32_t sx = columns[ox].begin; sx < columns[ox].end; ++sx) {
        area += weightAt(columns[ox], sx);
      }
      area *= rowWeights;
      auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      };
      if (gray) {
        o[ox] = byte(sum[0] / area);
        continue;
      }
      std::uint8_t* p = o + ox * 4;
      if (sum[3] > 0) {
        p[0] = byte(sum[0] / sum[3]);
        p[1] = byte(sum[1] / sum[3]);
        p[2] = byte(sum[2] / sum[3]);
      }
      p[3] = byte(sum[3] / area);
    }
  }
  return out;
}

Bitmap makeThumbnail(std::span<const std::uint8_t> bytes, const ImageFacts& facts,
                     std::uint32_t maxPixelSizePx) {
  const std::uint32_t longer = std::max(facts.widthPx, facts.heightPx);
  const std::uint32_t target = std::clamp<std::uint32_t>(maxPixelSizePx, 1, longer);
  const double ratio = double(target) / double(longer);
  auto side = [&](std::uint32_t stored) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(stored * ratio)));
  };
  Bitmap decoded;
  switch (facts.type) {
    case ImageFileType::kJpeg: {
      unsigned denominator = 1;
      for (unsigned d : {8u, 4u, 2u}) {
        if ((longer + d - 1) / d >= target) {
          denominator = d;
          break;
        }
      }
      decoded = decodeJpeg(bytes, denominator);
      break;
    }
    case ImageFileType::kPng:
      decoded = decodePng(bytes);
      break;
    case ImageFileType::kGif:
      decoded = decodeGif(bytes);
      break;
  }
  // The decoded size may differ from the headers' by rounding of a reduced decode.
  const std::uint32_t w = std::min(side(facts.widthPx), decoded.widthPx);
  const std::uint32_t h = std::min(side(facts.heightPx), decoded.heightPx);
  return orientedUpright(downscaled(decoded, w, h), facts.orientation.value_or(1));
}

}  // namespace platform::image
