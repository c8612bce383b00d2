// ChannelLine: the framing of the service's input, "<channel>\t<json>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native_bridge {

struct ChannelLine {
  std::int64_t channel = 0;
  std::string_view payload;  // everything after the first tab; may hold further tabs

  // The channel is an optional "+" or "-" and then only decimal digits, within int64; no blanks.
  // No value for a line without a tab or with a bad channel text.
  static std::optional<ChannelLine> parse(std::string_view line);
};

// "Not a channel line: " + the first 80 characters (whole UTF-8 characters) of `line`.
std::string notAChannelLineMessage(std::string_view line);

}  // namespace native_bridge
