// makeThumbnail: an upright picture of an image file whose longer side is at most a given size,
// decoded at a reduced size where the format allows (JPEG's DCT scaling).
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace platform::image
