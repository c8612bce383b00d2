/*
 * Fills a rectangle entry from four required JSON numbers, so one missing side fails the enclosing
 * decode too.
 */
#include <halvard/recordings/BoundsEntry.h>

namespace halvard::recordings {

void decode(const platform::json::Decoder& decoder, BoundsEntry& out) {
  auto c = decoder.container();
  out.x = c.decode<double>("x");
  out.y = c.decode<double>("y");
  out.width = c.decode<double>("width");
  out.height = c.decode<double>("height");
}

}  // namespace halvard::recordings
