/*
 * Turns one legacyDisplay recorder entry into JSON and back, with the same three keys each way.
 * Decoding requires all three, so an entry without "sessions" throws instead of yielding an empty
 * list.
 */
#include <strovel/Output/LegacyDisplay.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, LegacyDisplay& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::LegacyDisplay>("configuration");
  out.sessions = c.decode<std::vector<LegacyDisplaySession>>("sessions");
}

void encode(platform::json::Encoder& encoder, const LegacyDisplay& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
}

}  // namespace strovel::metadata
