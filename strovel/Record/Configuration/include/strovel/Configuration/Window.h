// Window: the options of a "window" channel: one window.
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

struct Window {
  static constexpr std::string_view kTypeName = "Window";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::uint32_t windowId = 0;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Window&, const Window&) = default;
};

void decode(const platform::json::Decoder& decoder, Window& out);
void encode(platform::json::Encoder& encoder, const Window& value);

}  // namespace strovel::configuration
