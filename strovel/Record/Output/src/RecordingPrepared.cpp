/*
 * Writes the message as a flat JSON object whose own field is the pid.
 */
#include <strovel/Output/RecordingPrepared.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const RecordingPrepared& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", RecordingPrepared::kType);
  c.encode("pid", value.pid);
}

}  // namespace strovel::message
