// SystemAudio: the options of a "systemAudio" channel: the sound that applications play.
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

struct SystemAudio {
  static constexpr std::string_view kTypeName = "SystemAudio";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  // When present, only the sound of these processes is recorded.
  std::optional<std::vector<std::int32_t>> includedProcessIds;
  std::optional<std::vector<std::int32_t>> excludedProcessIds;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const SystemAudio&, const SystemAudio&) = default;
};

void decode(const platform::json::Decoder& decoder, SystemAudio& out);
void encode(platform::json::Encoder& encoder, const SystemAudio& value);

}  // namespace strovel::configuration
