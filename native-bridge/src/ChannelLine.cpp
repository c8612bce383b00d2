/*
 * Splits a line at its first tab into a signed 64-bit decimal number and the text after it, and
 * builds the error message that quotes a bad line.
 */
#include <native_bridge/ChannelLine.h>

#include <limits>

#include <platform/json/Utf8.h>

namespace native_bridge {

std::optional<ChannelLine> ChannelLine::parse(std::string_view line) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view text = line.substr(0, tab);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches INT64_MIN.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, so the next step cannot overflow: at -922337203685477580 a digit 8
    // lands exactly on INT64_MIN, while 9 gives the limit -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return ChannelLine{value, line.substr(tab + 1)};
}

std::string notAChannelLineMessage(std::string_view line) {
  std::string valid = platform::json::toWellFormedUtf8(line);
  std::size_t end = 0;
  for (int characters = 0; characters < 80 && end < valid.size(); ++characters) {
    std::size_t n = platform::json::utf8SequenceLength(valid, end);
    // Steps at least one byte, so a zero length cannot stall the loop.
    end += n == 0 ? 1 : n;
  }
  return "Not a channel line: " + valid.substr(0, end);
}

}  // namespace native_bridge
