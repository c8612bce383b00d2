/*
 * Maps a width and height pair to and from JSON; both keys are required and no range is checked on
 * either.
 */
#include <strovel/Output/Size.h>

namespace strovel {

void decode(const platform::json::Decoder& decoder, Size& out) {
  auto c = decoder.container();
  out.width = c.decode<double>("width");
  out.height = c.decode<double>("height");
}

void encode(platform::json::Encoder& encoder, const Size& value) {
  auto c = encoder.container();
  c.encode("width", value.width);
  c.encode("height", value.height);
}

}  // namespace strovel
