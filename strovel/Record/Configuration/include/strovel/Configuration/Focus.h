// Focus: the options of a "focus" channel, which records the window that has the focus.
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

struct Focus {
  static constexpr std::string_view kTypeName = "Focus";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Focus&, const Focus&) = default;
};

void decode(const platform::json::Decoder& decoder, Focus& out);
void encode(platform::json::Encoder& encoder, const Focus& value);

}  // namespace strovel::configuration
