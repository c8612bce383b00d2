// Fuzzes the picture bytes halvard receives in encoded images: PNG and JPEG decoding.
#include <cstddef>
#include <cstdint>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::image::Bitmap bitmap = platform::image::decodeImage({data, size});
    // Whatever decodes must encode again.
    platform::image::encodePng(bitmap);
  } catch (const platform::image::ImageError&) {
  }
  return 0;
}
