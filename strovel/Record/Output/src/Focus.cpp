#include <strovel/Output/Focus.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Focus& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Focus>("configuration");
  out.sessions = c.decode<std::vector<FocusSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Focus& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
