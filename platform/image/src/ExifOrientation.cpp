/*
 * Reads the orientation number out of a TIFF block and, separately, moves a bitmap's pixels to
 * where such a number says they belong. The two functions share no state: the caller passes the
 * number from the first to the second, which copies the picture unchanged for a number outside 2
 * to 8.
 */
#include <platform/image/Bitmap.h>
#include <platform/image/ExifOrientation.h>

#include <cstring>

namespace platform::image {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

}  // namespace

std::optional<int> exifOrientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  // Both readers follow the byte order found above and check no bounds themselves, so a position
  // must be tested before it is passed in.
  auto u16 = [&](std::size_t at) -> std::uint16_t {
    return little ? std::uint16_t(tiff[at] | tiff[at + 1] << 8)
                  : std::uint16_t(tiff[at] << 8 | tiff[at + 1]);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? std::uint32_t(tiff[at]) | std::uint32_t(tiff[at + 1]) << 8 |
                        std::uint32_t(tiff[at + 2]) << 16 | std::uint32_t(tiff[at + 3]) << 24
                  : std::uint32_t(tiff[at]) << 24 | std::uint32_t(tiff[at + 1]) << 16 |
                        std::uint32_t(tiff[at + 2]) << 8 | std::uint32_t(tiff[at + 3]);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::size_t ifd = u32(4);
  // At least 8 bytes are present, so the subtraction cannot wrap, and the two-byte entry count at
  // ifd lies inside the block.
  if (ifd > tiff.size() - 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count: with ifd at 8, the first stands at 10 and the
    // second at 22.
    const std::size_t entry = ifd + 2 + i * 12;
    if (entry > tiff.size() - 12) return std::nullopt;
    if (u16(entry) != kOrientationTag) continue;
    // The first entry with the tag decides: a wrong type or a count of zero gives none, and later
    // entries are not tried.
    if (u16(entry + 2) != kShortType || u32(entry + 4) < 1) return std::nullopt;
    return u16(entry + 8);  // a short's value stands in the first two bytes of the field
  }
  return std::nullopt;
}

Bitmap orientedUpright(const Bitmap& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const bool swap = orientation >= 5;
  const std::uint32_t w = stored.widthPx, h = stored.heightPx;
  // Tightly packed, whatever padding the stored rows have. An empty or oversized source makes this
  // throw ImageError.
  Bitmap out = Bitmap::make(stored.format, swap ? h : w, swap ? w : h);
  const std::size_t bpp = stored.bytesPerPixel();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = stored.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      // Where the stored pixel (x, y) stands in the upright picture.
      std::uint32_t ux = x, uy = y;
      // For a 3x2 picture and orientation 6 the result is 2x3: the stored top left pixel (0, 0)
      // goes to (1, 0), the top right, and (2, 1) goes to (0, 2), the bottom left.
      switch (orientation) {
        case 2:
          ux = w - 1 - x;
          break;  // mirrored
        case 3:
          ux = w - 1 - x;
          uy = h - 1 - y;
          break;  // half turn
        case 4:
          uy = h - 1 - y;
          break;  // mirrored upside down
        case 5:
          ux = y;
          uy = x;
          break;  // transposed
        case 6:
          ux = h - 1 - y;
          uy = x;
          break;  // a quarter turn clockwise
        case 7:
          ux = h - 1 - y;
          uy = w - 1 - x;
          break;  // transversed
        case 8:
          ux = y;
          uy = w - 1 - x;
          break;  // a quarter turn counter-clockwise
      }
      std::memcpy(out.row(uy) + ux * bpp, row + x * bpp, bpp);
    }
  }
  return out;
}

}  // namespace platform::image
