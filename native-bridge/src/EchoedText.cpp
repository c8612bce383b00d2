/*
 * Cuts text to at most maxBytes without splitting a UTF-8 sequence, and marks the cut with an
 * ellipsis.
 */
#include <native_bridge/EchoedText.h>

#include <algorithm>

#include <platform/json/Utf8.h>

namespace native_bridge {

std::string echoedText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    // At least 1, so that a length of 0 cannot stall the loop.
    const std::size_t length =
        std::max<std::size_t>(platform::json::utf8SequenceLength(text, end), 1);
    if (end + length > maxBytes) break;
    end += length;
  }
  // The ellipsis comes on top of maxBytes, so a cut text can be slightly longer than the limit.
  return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace native_bridge
