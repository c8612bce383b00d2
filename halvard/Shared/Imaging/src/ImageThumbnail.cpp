/*
 * Makes a thumbnail in two stages: the file's bytes are read and its facts taken, then the
 * displayed width is converted into a limit on the longer side, which the platform's thumbnail
 * maker works from. File and image errors are rethrown as ImagingError with a text that names the
 * path.
 */
#include "halvard/imaging/ImageThumbnail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>

#include <halvard/imaging/ImagingError.h>
#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>
#include <platform/image/ImageError.h>
#include <platform/image/ImageFacts.h>
#include <platform/image/Thumbnail.h>

namespace halvard::imaging {

namespace {
// Larger files are not pictures a thumbnail is made of here.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 30;
}  // namespace

std::uint32_t ImageThumbnail::maxPixelSize(std::uint32_t widthPx, std::uint32_t heightPx,
                                           bool quarterTurned, std::int64_t displayedWidthPx) {
  const double longer = std::max(widthPx, heightPx);
  const double displayed = quarterTurned ? heightPx : widthPx;
  // A stored 4000 × 3000 picture that is quarter-turned shows 3000 across. For a displayed width
  // of 600 the longer side becomes 4000 × 600 / 3000 = 800.
  const double size = longer * double(displayedWidthPx) / displayed;
  // Clamping first prevents enlargement and keeps a huge requested width from overflowing the
  // cast, which would be undefined.
  return static_cast<std::uint32_t>(std::round(std::min(size, longer)));
}

Thumbnail ImageThumbnail::make(const std::string& path, std::int64_t widthPx) {
  if (widthPx < 1) throw ImagingError("A thumbnail " + std::to_string(widthPx) + " px wide");
  const std::string notAnImage = path + " is not an image file ImageIO reads";
  std::string bytes;
  try {
    bytes = platform::files::readAll(platform::files::openRegularFile(path), kMaxFileBytes);
  } catch (const platform::files::FileError& e) {
    using Kind = platform::files::FileError::Kind;
    // A folder is no image file; a FIFO or a device is not read at all; a file that is missing
    // or not readable says why.
    if (e.kind() == Kind::system && e.code() == EISDIR) throw ImagingError(notAnImage);
    // These two kinds keep the "not an image" text and add the reason; the remaining errors fall
    // through to "cannot be read".
    if (e.kind() == Kind::notRegularFile || e.kind() == Kind::tooLarge) {
      throw ImagingError(notAnImage + ": " + e.what());
    }
    throw ImagingError(path + " cannot be read: " + e.what());
  }
  // The span only borrows `bytes`, which is declared outside the try block so that it lives until
  // the thumbnail is made.
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  auto facts = platform::image::readImageFacts(data);
  if (!facts) throw ImagingError(notAnImage);
  // A file without an orientation counts as upright. EXIF values 5 to 8 swap width and height on
  // display.
  const int orientation = facts->orientation.value_or(1);
  const bool quarterTurned = orientation >= 5 && orientation <= 8;
  const auto size = maxPixelSize(facts->widthPx, facts->heightPx, quarterTurned, widthPx);
  try {
    return {platform::image::makeThumbnail(data, *facts, std::max<std::uint32_t>(size, 1)),
            facts->hasAlpha};
  } catch (const platform::image::ImageError&) {
    throw ImagingError("No thumbnail of " + path);
  }
}

}  // namespace halvard::imaging
