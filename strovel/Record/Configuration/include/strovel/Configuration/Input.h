// Input: the options of an "input" channel: mouse moves, clicks, keystrokes and cursor images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/LogLevel.h>

namespace strovel::configuration {

struct Input {
  static constexpr std::string_view kTypeName = "Input";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  bool captureKeyStrokes = false;  // keystrokes as well as mouse moves and clicks
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Input&, const Input&) = default;
};

void decode(const platform::json::Decoder& decoder, Input& out);
void encode(platform::json::Encoder& encoder, const Input& value);

}  // namespace strovel::configuration
