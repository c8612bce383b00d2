// PixelFormat: the pixel layouts a shared surface can hold, named by four-character codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::surface {

// The value of each format is its four-character code packed big-endian ('BGRA' = 0x42475241),
// the number that crosses process and language boundaries. Zero is never a format.
enum class PixelFormat : std::uint32_t {
  // 32-bit B, G, R, A; one plane-less image.
  kBGRA = 0x42475241,  // 'BGRA'
  // Two planes: 8-bit luma, then interleaved 8-bit Cb Cr at half width and half height.
  kBiPlanar420VideoRange = 0x34323076,  // '420v'
  kBiPlanar420FullRange = 0x34323066,   // '420f'
  // Three planes: 8-bit Y, then Cb, then Cr, each chroma plane at half width and half height.
  kPlanar420FullRange = 0x66343230,  // 'f420'
};

constexpr std::uint32_t fourCharCode(PixelFormat format) {
  return static_cast<std::uint32_t>(format);
}

// The format with this code, or none for a code that is not one of the formats above.
std::optional<PixelFormat> pixelFormatFromCode(std::uint32_t code);

// "BGRA", "420v", ...: the code's four characters (any code, also unknown ones).
std::string fourCharCodeText(std::uint32_t code);

}  // namespace platform::surface
