#include <native_bridge_node/Utf8Text.h>

#include <cstdint>
#include <cstring>

#include <platform/json/Utf8.h>

namespace native_bridge_node {

namespace {

// The length of the well-formed start of `bytes`.
std::size_t wellFormedUtf8Prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = platform::json::utf8SequenceLength(bytes, i);
    if (length == 0) break;
    i += length;
  }
  return i;
}

// `bytes` from `i` on, its first `i` bytes being well-formed, with every ill-formed piece
// replaced.
std::string repairedUtf8(std::string_view bytes, std::size_t i) {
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

}  // namespace

std::string utf8Text(std::string_view bytes) {
  // Most lines are plain: hand them back without copying byte by byte.
  std::size_t i = wellFormedUtf8Prefix(bytes);
  if (i == bytes.size()) return std::string(bytes);
  return repairedUtf8(bytes, i);
}

std::string utf8Text(std::string&& bytes) {
  std::size_t i = wellFormedUtf8Prefix(bytes);
  if (i == bytes.size()) return std::move(bytes);
  return repairedUtf8(bytes, i);
}

bool isAsciiText(std::string_view bytes) {
  // Eight bytes at a time: a high bit anywhere in them is a byte of 0x80 or above.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace native_bridge_node
