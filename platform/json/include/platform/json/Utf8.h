// utf8SequenceLength: how long the well-formed UTF-8 sequence at a byte is; the one check of
// UTF-8 that the JSON writer and the call bridge's line reader share.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::json {

// 1 for an ASCII byte, 2 to 4 for a well-formed multi-byte sequence that starts at s[i], and 0
// for anything else (a stray continuation byte, a cut sequence, overlong forms, surrogates and
// code points above U+10FFFF). REQUIRES: i < s.size().
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

}  // namespace platform::json
