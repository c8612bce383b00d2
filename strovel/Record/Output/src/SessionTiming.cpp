/*
 * Holds when a session ran, in milliseconds on the wall clock and on the process clock, and maps
 * it to JSON. Unset ends mean that no length was known. A session record such as WindowSession
 * writes these keys into its own object.
 */
#include <strovel/Output/SessionTiming.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel::metadata {

SessionTiming SessionTiming::make(double start, std::optional<double> length,
                                  const ClockBases& clocks) {
  SessionTiming timing;
  timing.unixStartMs = clocks.unixMs(start);
  timing.processTimeStartMs = clocks.processTimeMs(start);
  // Both ends come from the one duration, so the clocks agree on it. With a process start of 1500
  // and a length of 2.25 s, the duration is 2250 and the process end 3750; without a length all
  // three stay unset.
  if (length) {
    double durationMs = *length * 1000;
    timing.durationMs = durationMs;
    timing.unixEndMs = timing.unixStartMs + durationMs;
    timing.processTimeEndMs = timing.processTimeStartMs + durationMs;
  }
  return timing;
}

void decode(const platform::json::Decoder& decoder, SessionTiming& out) {
  auto c = decoder.container();
  out.unixStartMs = c.decode<double>("unixStartMs");
  if (isOlderBuild()) {
    // The older build writes its sessions once they have ended: every end is there.
    out.unixEndMs = c.decode<double>("unixEndMs");
    out.processTimeStartMs = c.decode<double>("processTimeStartMs");
    out.processTimeEndMs = c.decode<double>("processTimeEndMs");
    out.durationMs = c.decode<double>("durationMs");
    return;
  }
  out.unixEndMs = c.decodeIfPresent<double>("unixEndMs");
  out.processTimeStartMs = c.decode<double>("processTimeStartMs");
  out.processTimeEndMs = c.decodeIfPresent<double>("processTimeEndMs");
  out.durationMs = c.decodeIfPresent<double>("durationMs");
}

void encode(platform::json::Encoder& encoder, const SessionTiming& value) {
  auto c = encoder.container();
  c.encode("unixStartMs", value.unixStartMs);
  c.encodeIfPresent("unixEndMs", value.unixEndMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
  c.encodeIfPresent("processTimeEndMs", value.processTimeEndMs);
  c.encodeIfPresent("durationMs", value.durationMs);
}

}  // namespace strovel::metadata
