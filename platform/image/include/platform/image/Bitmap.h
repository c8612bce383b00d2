// Bitmap: an uncompressed picture in memory, 8-bit gray or 32-bit BGRA, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image {

enum class BitmapFormat {
  kBGRA8 = 1,  // B, G, R, A per pixel, alpha not premultiplied
  kGray8,      // one luminance byte per pixel
};

struct Bitmap {
  std::uint32_t widthPx = 0;
  std::uint32_t heightPx = 0;
  BitmapFormat format = BitmapFormat::kBGRA8;
  std::size_t bytesPerRow = 0;  // at least widthPx * bytesPerPixel()
  std::vector<std::uint8_t> pixels;

  // A zeroed bitmap with tightly packed rows. Throws ImageError for a zero or huge size.
  static Bitmap make(BitmapFormat format, std::uint32_t widthPx, std::uint32_t heightPx);

  static std::size_t bytesPerPixel(BitmapFormat format) {
    return format == BitmapFormat::kGray8 ? 1 : 4;
  }
  std::size_t bytesPerPixel() const { return bytesPerPixel(format); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * bytesPerRow; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * bytesPerRow; }

  // Throws ImageError unless the size is non-zero and within kMaxSidePx and kMaxBytes and the
  // rows fit the pixel memory.
  void validate() const;

  // Pictures larger than this on either side are refused, by encoders and decoders alike.
  static constexpr std::uint32_t kMaxSidePx = 1 << 15;
  // Nor may a picture's pixels take more memory than this (a BGRA picture of 16384x16384, or
  // 268 million pixels): an image file of a few bytes can claim any size up to the sides' limit,
  // and a decoder sizes its memory by the claim before it reads the data.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

  // Whether a picture of this size and format is within both limits.
  static bool fits(BitmapFormat format, std::uint32_t widthPx, std::uint32_t heightPx);
  // What a decoder says of a picture that does not fit.
  static std::string tooLargeToDecode(std::uint32_t widthPx, std::uint32_t heightPx);
};

}  // namespace platform::image
