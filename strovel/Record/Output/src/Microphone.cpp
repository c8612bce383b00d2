/*
 * Maps a microphone entry to and from JSON. A list without sessions is still written, as [], which
 * decoding relies on because it requires the "sessions" key.
 */
#include <strovel/Output/Microphone.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Microphone& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Microphone>("configuration");
  out.sessions = c.decode<std::vector<MicrophoneSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Microphone& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
