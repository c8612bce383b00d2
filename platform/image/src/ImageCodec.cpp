#include <platform/image/ImageCodec.h>

#include <platform/image/ImageError.h>

namespace platform::image {

std::optional<ImageFileType> sniffImageFileType(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return ImageFileType::kPng;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
    return ImageFileType::kJpeg;
  }
  return std::nullopt;
}

Bitmap decodeImage(std::span<const std::uint8_t> bytes) {
  switch (sniffImageFileType(bytes).value_or(ImageFileType{})) {
    case ImageFileType::kPng:
      return decodePng(bytes);
    case ImageFileType::kJpeg:
      return decodeJpeg(bytes);
  }
  throw ImageError(ImageError::Code::kDecodeFailed, "Not a PNG or JPEG file");
}

}  // namespace platform::image
