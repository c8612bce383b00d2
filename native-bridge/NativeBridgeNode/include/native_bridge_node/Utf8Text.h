// utf8Text: bytes as well-formed UTF-8, every ill-formed sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace native_bridge_node {

// A byte that starts no well-formed sequence, together with the stray continuation bytes right
// after it, becomes one U+FFFD; well-formed text comes back unchanged.
std::string utf8Text(std::string_view bytes);
// The same, keeping the bytes' own buffer when they are well-formed already (no copy).
std::string utf8Text(std::string&& bytes);

}  // namespace native_bridge_node
