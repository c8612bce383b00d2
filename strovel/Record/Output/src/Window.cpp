/*
 * Maps a window entry to and from JSON. The "type" key seen beside these in a recorder entry is
 * added by RecorderOutput, so it is absent here.
 */
#include <strovel/Output/Window.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Window& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Window>("configuration");
  out.sessions = c.decode<std::vector<WindowSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Window& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
