/*
 * Maps a system audio entry to and from JSON. The configuration and the sessions are converted as
 * nested values of their own types, so this code fixes just the three outer keys.
 */
#include <strovel/Output/SystemAudio.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, SystemAudio& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::SystemAudio>("configuration");
  out.sessions = c.decode<std::vector<SystemAudioSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const SystemAudio& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
