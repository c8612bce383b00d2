// utf8Text: bytes as well-formed UTF-8, every ill-formed sequence replaced by U+FFFD; isAsciiText:
// whether bytes are plain ASCII, which needs no such repair.
#pragma once

#include <string>
#include <string_view>

namespace native_bridge_node {

// A byte that starts no well-formed sequence, together with the stray continuation bytes right
// after it, becomes one U+FFFD; well-formed text comes back unchanged.
std::string utf8Text(std::string_view bytes);
// The same, keeping the bytes' own buffer when they are well-formed already (no copy).
std::string utf8Text(std::string&& bytes);

// True when every byte of `bytes` is below 0x80 (such text is the same in UTF-8 and Latin-1).
bool isAsciiText(std::string_view bytes);

}  // namespace native_bridge_node
