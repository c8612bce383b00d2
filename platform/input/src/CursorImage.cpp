#include <platform/input/CursorImage.h>

#include <algorithm>

namespace platform::input {
namespace {

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

std::vector<std::uint8_t> canonicalImageBytes(const CursorImage& image) {
  std::size_t count = std::size_t{image.width} * image.height;
  if (count == 0 || image.argb.size() != count) return {};
  std::vector<std::uint8_t> out;
  out.reserve(8 + count * 4);
  putU32(out, image.width);
  putU32(out, image.height);
  for (std::uint32_t pixel : image.argb) {
    std::uint32_t a = pixel >> 24;
    out.push_back(unpremultiply((pixel >> 16) & 0xff, a));
    out.push_back(unpremultiply((pixel >> 8) & 0xff, a));
    out.push_back(unpremultiply(pixel & 0xff, a));
    out.push_back(static_cast<std::uint8_t>(a));
  }
  return out;
}

std::optional<platform::image::Bitmap> bitmapFromCanonicalBytes(
    const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 8) return std::nullopt;
  std::uint32_t width = getU32(bytes.data());
  std::uint32_t height = getU32(bytes.data() + 4);
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return std::nullopt;
  if (bytes.size() != 8 + std::size_t{width} * height * 4) return std::nullopt;
  auto bitmap = platform::image::Bitmap::make(platform::image::BitmapFormat::kBGRA8, width, height);
  const std::uint8_t* in = bytes.data() + 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.row(y);
    for (std::uint32_t x = 0; x < width; ++x, in += 4) {
      row[4 * x] = in[2];
      row[4 * x + 1] = in[1];
      row[4 * x + 2] = in[0];
      row[4 * x + 3] = in[3];
    }
  }
  return bitmap;
}

}  // namespace platform::input
