/*
 * Maps a webcam entry to and from JSON. Decoding fills the fields in order and stops at the first
 * failure, so an exception may leave an entry half filled.
 */
#include <strovel/Output/Webcam.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, Webcam& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::Webcam>("configuration");
  out.sessions = c.decode<std::vector<WebcamSession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const Webcam& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
