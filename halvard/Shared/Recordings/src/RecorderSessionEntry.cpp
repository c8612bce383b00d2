/*
 * Decodes one session entry, whose start time is the sole required key. The other fields stay
 * empty when their key is absent, and the code that builds sessions and screen videos decides what
 * that means.
 */
#include <halvard/recordings/RecorderSessionEntry.h>

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, RecorderSessionEntry& out) {
  auto c = decoder.container();
  out.processTimeStartMs = c.decode<double>("processTimeStartMs");
  out.durationMs = c.decodeIfPresent<double>("durationMs");
  out.outputFilename = c.decodeIfPresent<std::string>("outputFilename");
  out.mouseMovesFilename = c.decodeIfPresent<std::string>("mouseMovesFilename");
  out.mouseClicksFilename = c.decodeIfPresent<std::string>("mouseClicksFilename");
  out.keyStrokesFilename = c.decodeIfPresent<std::string>("keyStrokesFilename");
  // Only the whole object may be left out: once present, it needs all four of its numbers.
  out.bounds = c.decodeIfPresent<BoundsEntry>("bounds");
  out.recordingScale = c.decodeIfPresent<double>("recordingScale");
  out.initialWindowBounds = c.decodeIfPresent<BoundsEntry>("initialWindowBounds");
  out.changesFilename = c.decodeIfPresent<std::string>("changesFilename");
}

}  // namespace halvard::recordings
