// Cursor: the configuration of the cursor recorder that goes with an "input" channel.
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

struct Cursor {
  static constexpr std::string_view kTypeName = "Cursor";

  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

void decode(const platform::json::Decoder& decoder, Cursor& out);
void encode(platform::json::Encoder& encoder, const Cursor& value);

}  // namespace strovel::configuration
