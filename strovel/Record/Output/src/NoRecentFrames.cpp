/*
 * Writes the message as one JSON object, marked with "strovel" and a type ahead of its source.
 */
#include <strovel/Output/NoRecentFrames.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const NoRecentFrames& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", NoRecentFrames::kType);
  c.encode("source", value.source);
}

}  // namespace strovel::message
