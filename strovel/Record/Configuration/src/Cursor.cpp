#include <strovel/Configuration/Cursor.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Cursor& out) {
  auto c = decoder.container();
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const Cursor& value) {
  auto c = encoder.container();
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
