/*
 * Writes the message for the start of silence, so it carries start times but no end. "hal" appears
 * only when a snapshot is set.
 */
#include <strovel/Output/SilentAudioStarted.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const SilentAudioStarted& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", SilentAudioStarted::kType);
  c.encode("source", value.source);
  c.encode("unixStartMs", value.unixStartMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
  c.encode("detector", value.detector);
  c.encodeIfPresent("hal", value.hal);
}

}  // namespace strovel::message
