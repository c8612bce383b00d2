// exifOrientation: the Orientation tag of an EXIF block, read by our own bounds-checked parser.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform::image {

// `tiff` is the TIFF structure of the EXIF data (what follows "Exif\0\0" in a JPEG's APP1
// segment, or a PNG's eXIf chunk). The value of tag 0x0112 in the first IFD as stored (1 to 8
// are the defined ones); none when the block is damaged or has no such tag.
std::optional<int> exifOrientation(std::span<const std::uint8_t> tiff);

// A bitmap as stored, turned upright for an EXIF orientation (2 to 8; anything else is left as
// it is): 5 to 8 swap width and height.
struct Bitmap;
Bitmap orientedUpright(const Bitmap& stored, int orientation);

}  // namespace platform::image
