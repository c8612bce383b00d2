#include <strovel/Configuration/Window.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Window& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.windowId = c.decode<std::uint32_t>("windowId");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const Window& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("windowId", value.windowId);
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
