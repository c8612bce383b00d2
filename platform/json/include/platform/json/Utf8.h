// utf8SequenceLength: how long the well-formed UTF-8 sequence at a byte is; the one check of
// UTF-8 that the JSON writer, the call bridge's line reader and the decoders of older X text
// share, with the whole-text check and repair built on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::json {

// 1 for an ASCII byte, 2 to 4 for a well-formed multi-byte sequence that starts at s[i], and 0
// for anything else (a stray continuation byte, a cut sequence, overlong forms, surrogates and
// code points above U+10FFFF). REQUIRES: i < s.size().
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// Whether all of `text` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view text);

// `text` with each byte that starts no well-formed sequence replaced by U+FFFD (unchanged when
// it is well-formed).
std::string toWellFormedUtf8(std::string_view text);

}  // namespace platform::json
