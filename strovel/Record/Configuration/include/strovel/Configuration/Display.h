// Display: the options of a "display" channel: one display.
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

struct Display {
  static constexpr std::string_view kTypeName = "Display";

  // The name under which the recorder names its files and appears in "metadata.json".
  std::optional<std::string> id;
  std::uint32_t displayId = 0;
  std::optional<CropRect> cropRect;  // absent: the whole display
  // When present, only these windows of the display are recorded.
  std::optional<std::vector<std::uint32_t>> includedWindowIds;
  std::optional<std::vector<std::uint32_t>> excludedWindowIds;
  std::optional<bool> excludeFinderDesktopIcons;  // absent counts as false
  std::optional<bool> excludeDockDesktopIcons;    // absent counts as false
  // This recorder's log level; absent: the recording's level.
  std::optional<LogLevel> logLevel;
  std::optional<VideoCompressionSettings> videoCompressionSettings;
  friend bool operator==(const Display&, const Display&) = default;
};

void decode(const platform::json::Decoder& decoder, Display& out);
void encode(platform::json::Encoder& encoder, const Display& value);

}  // namespace strovel::configuration
