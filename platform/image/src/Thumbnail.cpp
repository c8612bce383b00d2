#include <platform/image/ExifOrientation.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/image/Thumbnail.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace platform::image {

namespace {
// PNG pictures whose pixels take more than this are scaled while they are read.
constexpr std::size_t kWholeDecodeBytes = 64 << 20;
}  // namespace

// For each output index, the source range [begin, end) with the weights of its first and last
// source index (the inner ones weigh 1).
std::vector<RowDownscaler::Span> RowDownscaler::spans(std::uint32_t source, std::uint32_t target) {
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

double RowDownscaler::weightAt(const Span& s, std::uint32_t index) {
  if (index == s.begin) return s.firstWeight;
  if (index + 1 == s.end) return s.lastWeight;
  return 1;
}

RowDownscaler::RowDownscaler(BitmapFormat format, std::uint32_t sourceWidthPx,
                             std::uint32_t sourceHeightPx, std::uint32_t widthPx,
                             std::uint32_t heightPx) {
  if (widthPx == 0 || heightPx == 0 || widthPx > sourceWidthPx || heightPx > sourceHeightPx) {
    throw ImageError(ImageError::Code::kInvalidBitmap,
                     "A thumbnail is never larger than its image");
  }
  columns_ = spans(sourceWidthPx, widthPx);
  rows_ = spans(sourceHeightPx, heightPx);
  out_ = Bitmap::make(format, widthPx, heightPx);
  sameSize_ = widthPx == sourceWidthPx && heightPx == sourceHeightPx;
  // Each spans at least one source row, so a row counts towards this output row and the next
  // at most.
  for (auto& row : open_) row.sums.assign(std::size_t{widthPx} * 4, 0.0);
  open_[1].index = 1;
}

void RowDownscaler::add(const std::uint8_t* in) {
  const std::uint32_t sy = nextRow_++;
  if (sameSize_) {
    // As downscaled() does at the same size: the picture itself, transparent pixels' colours too.
    std::copy(in, in + out_.bytesPerRow, out_.row(sy));
    return;
  }
  const bool gray = out_.format == BitmapFormat::kGray8;
  const std::uint32_t widthPx = out_.widthPx;
  for (OpenRow& open : open_) {
    if (open.index >= out_.heightPx) continue;
    const Span& span = rows_[open.index];
    if (sy < span.begin || sy >= span.end) continue;
    const double wy = weightAt(span, sy);
    open.weight += wy;
    for (std::uint32_t ox = 0; ox < widthPx; ++ox) {
      double* sum = &open.sums[ox * 4];
      for (std::uint32_t sx = columns_[ox].begin; sx < columns_[ox].end; ++sx) {
        const double w = wy * weightAt(columns_[ox], sx);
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
  // An output row whose last source row this was is done; the one after it opens.
  for (OpenRow& open : open_) {
    if (open.index >= out_.heightPx || rows_[open.index].end != sy + 1) continue;
    finishRow(open);
    open.index += 2;
    open.weight = 0;
    std::fill(open.sums.begin(), open.sums.end(), 0.0);
  }
}

void RowDownscaler::finishRow(const OpenRow& open) {
  const bool gray = out_.format == BitmapFormat::kGray8;
  std::uint8_t* o = out_.row(open.index);
  for (std::uint32_t ox = 0; ox < out_.widthPx; ++ox) {
    const double* sum = &open.sums[ox * 4];
    double area = 0;
    for (std::uint32_t sx = columns_[ox].begin; sx < columns_[ox].end; ++sx) {
      area += weightAt(columns_[ox], sx);
    }
    area *= open.weight;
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

Bitmap RowDownscaler::take() {
  if (nextRow_ != rows_.back().end) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "A picture ended before its last row");
  }
  return std::move(out_);
}

Bitmap downscaled(const Bitmap& source, std::uint32_t widthPx, std::uint32_t heightPx) {
  if (widthPx == source.widthPx && heightPx == source.heightPx) return source;
  RowDownscaler scaler(source.format, source.widthPx, source.heightPx, widthPx, heightPx);
  for (std::uint32_t sy = 0; sy < source.heightPx; ++sy) scaler.add(source.row(sy));
  return scaler.take();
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
    case ImageFileType::kPng: {
      // A large picture is scaled row by row as it is read, in memory for a row and the
      // thumbnail: it need not fit the decoders' limit. A smaller one, or one interlaced (whose
      // rows come in passes over the whole picture), is decoded whole.
      const std::size_t pixelBytes = std::size_t{facts.widthPx} * facts.heightPx * 4;
      if (pixelBytes > kWholeDecodeBytes) {
        std::optional<RowDownscaler> scaler;
        const bool read = readPngRows(
            bytes,
            [&](BitmapFormat format, std::uint32_t widthPx, std::uint32_t heightPx) {
              scaler.emplace(format, widthPx, heightPx, side(widthPx), side(heightPx));
            },
            [&](const std::uint8_t* row) { scaler->add(row); });
        if (read) return orientedUpright(scaler->take(), facts.orientation.value_or(1));
      }
      decoded = decodePng(bytes);
      break;
    }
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
