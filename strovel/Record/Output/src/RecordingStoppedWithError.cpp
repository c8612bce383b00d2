/*
 * Writes the message as a JSON object, with the error nested under its own key.
 */
#include <strovel/Output/RecordingStoppedWithError.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const RecordingStoppedWithError& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", RecordingStoppedWithError::kType);
  c.encode("error", value.error);
}

}  // namespace strovel::message
