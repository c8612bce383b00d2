/*
 * Decodes the root object, from which recorders, their sessions and bounds decode in turn.
 */
#include <halvard/recordings/RecordingMetadata.h>

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, RecordingMetadata& out) {
  auto c = decoder.container();
  out.recorders = c.decode<std::vector<RecorderEntry>>("recorders");
}

}  // namespace halvard::recordings
