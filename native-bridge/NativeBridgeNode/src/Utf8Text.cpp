#include <native_bridge_node/Utf8Text.h>

#include <platform/json/Utf8.h>

namespace native_bridge_node {

std::string utf8Text(std::string_view bytes) {
  std::size_t i = 0;
  // Most lines are plain: hand them back without copying byte by byte.
  while (i < bytes.size()) {
    std::size_t length = platform::json::utf8SequenceLength(bytes, i);
    if (length == 0) break;
    i += length;
  }
  if (i == bytes.size()) return std::string(bytes);
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    std::size_t length = platform::json::utf8SequenceLength(bytes, i);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    ++i;
    // The continuation bytes that follow a bad lead byte belong to the same ill-formed piece.
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
           platform::json::utf8SequenceLength(bytes, i) == 0) {
      ++i;
    }
  }
  return out;
}

}  // namespace native_bridge_node
