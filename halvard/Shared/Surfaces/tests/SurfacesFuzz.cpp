// Fuzzes what halvard reads from outside on this path: encoded images as instance values and the
// picture bytes inside them (PNG and JPEG decoding). Input starting with "[" is taken as the JSON
// of an instance value; anything else as the bytes of a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/json/Decoder.h>
#include <platform/json/Error.h>

#include <halvard/surfaces/EncodedImage.h>
#include <halvard/surfaces/ImageCodingError.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvard::surfaces;
  if (size > 0 && data[0] == '[') {
    try {
      auto image = platform::json::fromJSON<EncodedImage>(
          std::string_view(reinterpret_cast<const char*>(data), size));
      image.makeBitmap();
    } catch (const platform::json::Error&) {
    } catch (const ImageCodingError&) {
    }
    return 0;
  }
  try {
    platform::image::decodeImage({data, size});
  } catch (const platform::image::ImageError&) {
  }
  return 0;
}
