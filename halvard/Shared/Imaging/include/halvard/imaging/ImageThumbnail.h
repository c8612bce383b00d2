// ImageThumbnail: an upright thumbnail of an image file at a displayed width.
#pragma once

#include <cstdint>
#include <string>

#include <platform/image/Bitmap.h>

namespace halvard::imaging {

struct Thumbnail {
  platform::image::Bitmap image;
  // The file's pixel format carries alpha (never judged from the pixel values).
  bool hasAlpha = false;
};

struct ImageThumbnail {
  ImageThumbnail() = delete;

  // The picture scaled so that its displayed width is widthPx (quarter-turned EXIF orientations
  // divide by the stored height), never larger than the image. Throws ImagingError:
  // "A thumbnail <widthPx> px wide", "<path> cannot be read: <why>" (missing, not allowed),
  // "<path> is not an image file ImageIO reads" (with ": <why>" for a FIFO, a device or a file
  // too large), "No thumbnail of <path>".
  static Thumbnail make(const std::string& path, std::int64_t widthPx);

  // The longer side asked of a thumbnail: max(W, H) × widthPx ÷ displayed width, clamped to
  // max(W, H) before it becomes an integer (halves away from zero).
  static std::uint32_t maxPixelSize(std::uint32_t widthPx, std::uint32_t heightPx,
                                    bool quarterTurned, std::int64_t displayedWidthPx);
};

}  // namespace halvard::imaging
