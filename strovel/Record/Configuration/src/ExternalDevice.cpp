#include <strovel/Configuration/ExternalDevice.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, ExternalDevice& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.deviceId = c.decode<std::string>("deviceId");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const ExternalDevice& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("deviceId", value.deviceId);
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
