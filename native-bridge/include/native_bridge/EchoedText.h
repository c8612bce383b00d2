// echoedText: outside text as an error message quotes it, short whatever its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace native_bridge {

// How much of a bad value a message quotes, and how long any message may grow.
inline constexpr std::size_t kEchoedValueBytes = 64;
inline constexpr std::size_t kMaxMessageBytes = 4096;

// At most `maxBytes` bytes of `text`, cut before a character that would not fit, followed by
// "…" when anything was cut. A byte that starts no well-formed UTF-8 counts as one character.
std::string echoedText(std::string_view text, std::size_t maxBytes = kEchoedValueBytes);

}  // namespace native_bridge
