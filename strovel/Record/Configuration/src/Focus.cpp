#include <strovel/Configuration/Focus.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Focus& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const Focus& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
