/*
 * Writes the message as a JSON object that gives the start in milliseconds on both clocks, wall
 * and process.
 */
#include <strovel/Output/RecordingResumed.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const RecordingResumed& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", RecordingResumed::kType);
  c.encode("unixStartMs", value.unixStartMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
}

}  // namespace strovel::message
