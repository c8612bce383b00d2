// ImageFacts: what a PNG, JPEG or GIF file's headers tell without decoding a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <platform/image/ImageCodec.h>

namespace platform::image {

struct ImageFacts {
  ImageFileType type = ImageFileType::kPng;
  std::uint32_t widthPx = 0;   // as stored
  std::uint32_t heightPx = 0;  // as stored
  // EXIF orientation as stored (JPEG APP1 "Exif", PNG eXIf); none without one.
  std::optional<int> orientation;
  // The pixel format carries alpha: a PNG of a colour type with alpha or with a tRNS chunk, a
  // GIF whose first frame has a transparent colour. Pixel values are never looked at.
  bool hasAlpha = false;
};

// None for bytes of no known type, damaged headers or a zero size.
std::optional<ImageFacts> readImageFacts(std::span<const std::uint8_t> bytes);

}  // namespace platform::image
