#include <strovel/Configuration/Input.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Input& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.captureKeyStrokes = c.decode<bool>("captureKeyStrokes");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const Input& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("captureKeyStrokes", value.captureKeyStrokes);
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
