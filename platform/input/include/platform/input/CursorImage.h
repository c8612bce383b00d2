// CursorImage: one cursor's picture with its hot spot, and its canonical image bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/image/Bitmap.h>

namespace platform::input {

struct CursorImage {
  double hotspotX = 0;
  double hotspotY = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Premultiplied ARGB, one 32-bit value per pixel, rows top to bottom (the X server's form).
  std::vector<std::uint32_t> argb;
  std::string name;  // the cursor's name on the server, when it has one
};

// The bytes that identify a picture: width and height (32-bit little-endian each), then the
// rows as straight-alpha R, G, B, A bytes. Empty for an image without pixels or whose pixel
// count does not match its size.
std::vector<std::uint8_t> canonicalImageBytes(const CursorImage& image);

// The picture of canonicalImageBytes() as a BGRA bitmap; std::nullopt for bytes of another
// form.
std::optional<platform::image::Bitmap> bitmapFromCanonicalBytes(
    const std::vector<std::uint8_t>& bytes);

}  // namespace platform::input
