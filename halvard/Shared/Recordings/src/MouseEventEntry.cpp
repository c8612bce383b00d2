/*
 * Decodes one raw mouse event, still on the recorder's clock; readMouseEvents later shifts it to
 * session time.
 */
#include "MouseEventEntry.h"

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, MouseEventEntry& out) {
  auto c = decoder.container();
  out.type = c.decode<std::string>("type");
  out.processTimeMs = c.decode<double>("processTimeMs");
  out.x = c.decode<double>("x");
  out.y = c.decode<double>("y");
  out.cursorId = c.decodeIfPresent<std::string>("cursorId");
}

}  // namespace halvard::recordings
