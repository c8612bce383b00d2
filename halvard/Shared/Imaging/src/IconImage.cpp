/*
 * Fits an icon into a square bitmap by one of two paths. An ".svg" name goes to the SVG renderer
 * at the wanted side; other files are read, decoded, brought to four bytes a pixel, scaled until
 * the longer side fills the square, and centred. On the second path, file and image errors end as
 * an empty result, while other exceptions pass to the caller.
 */
#include "halvard/imaging/IconImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/image/SvgImage.h>
#include <platform/image/Thumbnail.h>

namespace halvard::imaging {

namespace {

using platform::image::Bitmap;
using platform::image::BitmapFormat;

constexpr std::size_t kMaxIconBytes = 64 << 20;

// Nearest-neighbour enlargement, for icons the theme has only smaller.
Bitmap enlarged(const Bitmap& source, std::uint32_t w, std::uint32_t h) {
  Bitmap out = Bitmap::make(BitmapFormat::kBGRA8, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* in =
        source.row(static_cast<std::uint32_t>(std::uint64_t(y) * source.heightPx / h));
    for (std::uint32_t x = 0; x < w; ++x) {
      // The division comes before the multiplication by 4, so the offset lands on a whole pixel:
      // enlarging 3 columns to 5, x = 2 reads column 6 / 5 = 1, byte 4.
      std::memcpy(out.row(y) + x * 4, in + std::uint64_t(x) * source.widthPx / w * 4, 4);
    }
  }
  return out;
}

// Scaling and centring copy four bytes a pixel, so a one-byte grey value is spread over blue,
// green and red with full alpha.
Bitmap asBGRA(Bitmap bitmap) {
  if (bitmap.format == BitmapFormat::kBGRA8) return bitmap;
  Bitmap out = Bitmap::make(BitmapFormat::kBGRA8, bitmap.widthPx, bitmap.heightPx);
  for (std::uint32_t y = 0; y < bitmap.heightPx; ++y) {
    for (std::uint32_t x = 0; x < bitmap.widthPx; ++x) {
      const std::uint8_t g = bitmap.row(y)[x];
      std::uint8_t* p = out.row(y) + x * 4;
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
    }
  }
  return out;
}

std::optional<Bitmap> renderBitmap(const std::filesystem::path& file, std::uint32_t side) {
  std::string bytes;
  try {
    bytes = platform::files::readAll(platform::files::openRegularFile(file), kMaxIconBytes);
    Bitmap picture = asBGRA(platform::image::decodeImage(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    // A 200 × 50 picture in a square of 64 has scale 0.32 and becomes 64 × 16. The lower bound of
    // 1 keeps very thin pictures visible: 1000 × 1 at side 16 would round to a height of 0.
    const double scale = double(side) / double(std::max(picture.widthPx, picture.heightPx));
    const auto w = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(picture.widthPx * scale)));
    const auto h = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(picture.heightPx * scale)));
    Bitmap fitted =
        scale <= 1 ? platform::image::downscaled(picture, w, h) : enlarged(picture, w, h);
    Bitmap square = Bitmap::make(BitmapFormat::kBGRA8, side, side);
    // Neither side exceeds the square, so these unsigned subtractions cannot wrap. An odd spare
    // pixel falls to the right or the bottom.
    const std::uint32_t left = (side - w) / 2, top = (side - h) / 2;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(square.row(top + y) + left * 4, fitted.row(y), std::size_t(w) * 4);
    }
    return square;
  } catch (const platform::files::FileError&) {
    return std::nullopt;
  } catch (const platform::image::ImageError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Bitmap> IconImage::render(const std::filesystem::path& file, std::int64_t sizePx) {
  // The range is tested before narrowing to 32 bits, where 4294967297 would turn into 1.
  if (sizePx < 1 || sizePx > kMaxSizePx) return std::nullopt;
  const auto side = static_cast<std::uint32_t>(sizePx);
  if (file.extension() == ".svg") return platform::image::renderSvg(file, side);
  return renderBitmap(file, side);
}

}  // namespace halvard::imaging
