// Header facts, EXIF orientations and small thumbnails of arbitrary bytes: every failure must be
// an ImageError, never a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>

#include <platform/image/ImageError.h>
#include <platform/image/ImageFacts.h>
#include <platform/image/Thumbnail.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto facts = platform::image::readImageFacts(bytes);
  if (!facts || std::uint64_t(facts->widthPx) * facts->heightPx > (1u << 22)) return 0;
  try {
    platform::image::makeThumbnail(bytes, *facts, 16);
  } catch (const platform::image::ImageError&) {
  }
  return 0;
}
