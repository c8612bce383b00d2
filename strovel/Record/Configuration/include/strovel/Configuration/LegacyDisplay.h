// LegacyDisplay: the options of a "legacyDisplay" channel: one display, older recorder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/CropRect.h>
#include <strovel/Configuration/LogLevel.h>
#include <strovel/Configuration/VideoCompressionSettings.h>

namespace strovel::configuration {

struct LegacyDisplay {
  static constexpr std::string_view kTypeName = "LegacyDisplay";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::uint32_t displayId = 0;
  std::optional<CropRect> cropRect;  // absent: the whole display
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  std::optional<VideoCompressionSettings> videoCompressionSettings;
  friend bool operator==(const LegacyDisplay&, const LegacyDisplay&) = default;
};

void decode(const platform::json::Decoder& decoder, LegacyDisplay& out);
void encode(platform::json::Encoder& encoder, const LegacyDisplay& value);

}  // namespace strovel::configuration
