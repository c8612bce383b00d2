#include <strovel/Output/Display.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Display& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Display>("configuration");
  out.sessions = c.decode<std::vector<DisplaySession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Display& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
