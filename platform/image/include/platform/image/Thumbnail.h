// makeThumbnail: an upright picture of an image file whose longer side is at most a given size,
// decoded at a reduced size where the format allows (JPEG's DCT scaling).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <platform/image/Bitmap.h>
#include <platform/image/ImageFacts.h>

namespace platform::image {

// The longer side comes out as min(maxPixelSizePx, the image's longer side): never larger than
// the image. The orientation of `facts` is applied. A JPEG is decoded at the smallest DCT scale
// that still covers the size asked for, PNG and GIF (first frame) at their own size. Alpha is
// kept (BGRA) and averaged with its pixels' weights; gray stays gray. Throws ImageError.
// REQUIRES: facts were read from these bytes; maxPixelSizePx >= 1.
Bitmap makeThumbnail(std::span<const std::uint8_t> bytes, const ImageFacts& facts,
                     std::uint32_t maxPixelSizePx);

// The bitmap averaged down to widthPx × heightPx (each at most the source's side) over boxes of
// source pixels, with fractional edges weighted.
Bitmap downscaled(const Bitmap& source, std::uint32_t widthPx, std::uint32_t heightPx);

// The same averaging fed one source row at a time, top to bottom, holding only the rows of the
// result still being summed: what downscaled() gives, for a picture never held whole.
//
//   RowDownscaler scaler(format, 20000, 15000, 256, 192);
//   for (each row) scaler.add(row);
//   Bitmap thumbnail = scaler.take();
class RowDownscaler {
 public:
  // Throws ImageError unless 1 <= widthPx <= sourceWidthPx and 1 <= heightPx <= sourceHeightPx.
  RowDownscaler(BitmapFormat format, std::uint32_t sourceWidthPx, std::uint32_t sourceHeightPx,
                std::uint32_t widthPx, std::uint32_t heightPx);
  // `row`: sourceWidthPx pixels of the format given.
  void add(const std::uint8_t* row);
  // Throws ImageError unless every source row was added.
  Bitmap take();

 private:
  struct Span {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    double firstWeight = 1;
    double lastWeight = 1;
  };
  // An output row being summed: which, its sums per pixel (4 each), its rows' total weight.
  struct OpenRow {
    std::uint32_t index = 0;
    std::vector<double> sums;
    double weight = 0;
  };
  static std::vector<Span> spans(std::uint32_t source, std::uint32_t target);
  static double weightAt(const Span& span, std::uint32_t index);
  void finishRow(const OpenRow& open);

  std::vector<Span> columns_;
  std::vector<Span> rows_;
  OpenRow open_[2];  // the even output rows in the first, the odd ones in the second
  std::uint32_t nextRow_ = 0;
  bool sameSize_ = false;
  Bitmap out_;
};

}  // namespace platform::image
