/*
 * Decodes one entry of a window changes file; the four keys are required, so a missing one throws,
 * and further keys are ignored.
 */
#include <halvard/recordings/WindowChangeEntry.h>

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, WindowChangeEntry& out) {
  auto c = decoder.container();
  out.windowBounds = c.decode<BoundsEntry>("windowBounds");
  out.contentRect = c.decode<BoundsEntry>("contentRect");
  out.recordingScale = c.decode<double>("recordingScale");
  out.processTimeStartMs = c.decode<double>("processTimeStartMs");
}

}  // namespace halvard::recordings
