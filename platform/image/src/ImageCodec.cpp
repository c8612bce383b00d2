/*
 * Tells PNG, JPEG and GIF data apart by its leading bytes alone and hands the whole buffer to the
 * matching decoder. A match says nothing about the rest of the data, so a truncated file passes
 * here and is left to its decoder.
 */
#include <platform/image/ImageCodec.h>

#include <platform/image/ImageError.h>

namespace platform::image {

std::optional<ImageFileType> sniffImageFileType(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return ImageFileType::kPng;
  }
  // The first two bytes are the start-of-image marker; the third is the 0xff that opens the next
  // marker.
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
    return ImageFileType::kJpeg;
  }
  if (bytes.size() >= 6 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F' &&
      bytes[3] == '8' && (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a') {
    return ImageFileType::kGif;
  }
  return std::nullopt;
}

Bitmap decodeImage(std::span<const std::uint8_t> bytes) {
  switch (sniffImageFileType(bytes).value_or(ImageFileType{})) {
    case ImageFileType::kPng:
      return decodePng(bytes);
    case ImageFileType::kJpeg:
      return decodeJpeg(bytes);
    case ImageFileType::kGif:
      return decodeGif(bytes);
  }
  throw ImageError(ImageError::Code::kDecodeFailed, "Not a PNG, JPEG or GIF file");
}

}  // namespace platform::image
