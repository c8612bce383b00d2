// ExternalDevice: the options of an "externalDevice" channel: an attached phone or tablet.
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

struct ExternalDevice {
  static constexpr std::string_view kTypeName = "ExternalDevice";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::string deviceId;
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  friend bool operator==(const ExternalDevice&, const ExternalDevice&) = default;
};

void decode(const platform::json::Decoder& decoder, ExternalDevice& out);
void encode(platform::json::Encoder& encoder, const ExternalDevice& value);

}  // namespace strovel::configuration
