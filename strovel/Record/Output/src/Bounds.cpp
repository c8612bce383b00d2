#include <strovel/Output/Bounds.h>

namespace strovel {

void decode(const platform::json::Decoder& decoder, Bounds& out) {
  auto c = decoder.container();
  out.x = c.decode<double>("x");
  out.y = c.decode<double>("y");
  out.width = c.decode<double>("width");
  out.height = c.decode<double>("height");
}

void encode(platform::json::Encoder& encoder, const Bounds& value) {
  auto c = encoder.container();
  c.encode("x", value.x);
  c.encode("y", value.y);
  c.encode("width", value.width);
  c.encode("height", value.height);
}

}  // namespace strovel
