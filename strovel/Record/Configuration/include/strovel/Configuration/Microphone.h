// Microphone: the options of a "microphone" or "legacyMicrophone" channel: one audio input.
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

struct Microphone {
  static constexpr std::string_view kTypeName = "Microphone";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::string deviceId;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const Microphone&, const Microphone&) = default;
};

void decode(const platform::json::Decoder& decoder, Microphone& out);
void encode(platform::json::Encoder& encoder, const Microphone& value);

}  // namespace strovel::configuration
