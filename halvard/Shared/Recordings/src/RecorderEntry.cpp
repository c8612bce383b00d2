/*
 * Decodes one recorder; its sessions go through RecorderSessionEntry's own decode, so one bad
 * session fails the whole recorder.
 */
#include <halvard/recordings/RecorderEntry.h>

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, RecorderEntry& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.type = c.decode<std::string>("type");
  out.sessions = c.decodeIfPresent<std::vector<RecorderSessionEntry>>("sessions");
}

}  // namespace halvard::recordings
