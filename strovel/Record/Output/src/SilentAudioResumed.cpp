/*
 * Writes the message that closes a silent stretch, with its start and end on both clocks and its
 * duration. The numbers are written unconditionally; "hal" is left out when no device snapshot is
 * set.
 */
#include <strovel/Output/SilentAudioResumed.h>

namespace strovel::message {

void encode(platform::json::Encoder& encoder, const SilentAudioResumed& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", SilentAudioResumed::kType);
  c.encode("source", value.source);
  c.encode("unixStartMs", value.unixStartMs);
  c.encode("unixEndMs", value.unixEndMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
  c.encode("processTimeEndMs", value.processTimeEndMs);
  c.encode("durationMs", value.durationMs);
  c.encode("detector", value.detector);
  c.encodeIfPresent("hal", value.hal);
}

}  // namespace strovel::message
