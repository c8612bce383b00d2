/*
 * Checks a raw 32-bit code against the known formats and spells codes as text.
 */
#include <platform/surface/PixelFormat.h>

namespace platform::surface {

std::optional<PixelFormat> pixelFormatFromCode(std::uint32_t code) {
  switch (static_cast<PixelFormat>(code)) {
    case PixelFormat::kBGRA:
    case PixelFormat::kBiPlanar420VideoRange:
    case PixelFormat::kBiPlanar420FullRange:
    case PixelFormat::kPlanar420FullRange:
      return static_cast<PixelFormat>(code);
  }
  return std::nullopt;
}

std::string fourCharCodeText(std::uint32_t code) {
  std::string text(4, ' ');
  // The highest byte comes first, so 0x41424344 gives "ABCD"; bytes that don't print are kept as
  // they are.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

}  // namespace platform::surface
