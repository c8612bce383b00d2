/*
 * Makes bitmaps and holds the size rules that the rest of the library checks against. Both make()
 * and validate() ask fits() for the limits, and make() leaves each refusal to validate(), so a
 * size is turned down with the same ImageError either way.
 */
#include <platform/image/Bitmap.h>

#include <string>

#include <platform/image/ImageError.h>

namespace platform::image {

Bitmap Bitmap::make(BitmapFormat format, std::uint32_t widthPx, std::uint32_t heightPx) {
  Bitmap bitmap;
  bitmap.widthPx = widthPx;
  bitmap.heightPx = heightPx;
  bitmap.format = format;
  bitmap.bytesPerRow = std::size_t{widthPx} * bitmap.bytesPerPixel();
  // Memory is taken only for a size within the limits. Otherwise pixels stays empty and validate()
  // throws before anything large is allocated.
  if (fits(format, widthPx, heightPx)) bitmap.pixels.assign(bitmap.bytesPerRow * heightPx, 0);
  bitmap.validate();
  return bitmap;
}

bool Bitmap::fits(BitmapFormat format, std::uint32_t widthPx, std::uint32_t heightPx) {
  // Checking the sides first keeps the product at 2^32 bytes or less. A gray 32768x32768 picture
  // is exactly 2^30 bytes and fits; in BGRA it does not. A zero side passes here and is caught by
  // validate().
  return widthPx <= kMaxSidePx && heightPx <= kMaxSidePx &&
         std::size_t{widthPx} * heightPx * bytesPerPixel(format) <= kMaxBytes;
}

std::string Bitmap::tooLargeToDecode(std::uint32_t widthPx, std::uint32_t heightPx) {
  return "a picture of " + std::to_string(widthPx) + "x" + std::to_string(heightPx) +
         " pixels is too large to decode (the limit is " + std::to_string(kMaxSidePx) +
         " pixels a side and " + std::to_string(kMaxBytes >> 20) + " MiB of pixels)";
}

void Bitmap::validate() const {
  if (widthPx == 0 || heightPx == 0 || !fits(format, widthPx, heightPx)) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "A bitmap of " + std::to_string(widthPx) +
                                                           "x" + std::to_string(heightPx) +
                                                           " pixels is empty or too large");
  }
  if (format != BitmapFormat::kBGRA8 && format != BitmapFormat::kGray8) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "Unknown bitmap format");
  }
  // The last row needs no padding: 3 BGRA pixels by 2 rows at 16 bytes per row need 16 + 12 = 28
  // bytes.
  if (bytesPerRow < std::size_t{widthPx} * bytesPerPixel() ||
      pixels.size() < bytesPerRow * (heightPx - 1) + std::size_t{widthPx} * bytesPerPixel()) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "A bitmap's rows do not fit its pixels");
  }
}

}  // namespace platform::image
