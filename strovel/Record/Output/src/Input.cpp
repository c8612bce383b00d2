#include <strovel/Output/Input.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Input& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Input>("configuration");
  out.sessions = c.decode<std::vector<InputSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Input& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
