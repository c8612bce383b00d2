/*
 * Gives log levels their lowercase names and turns names back into levels, also for JSON. The
 * switch in rawValue() holds the names, and parsing compares against it, so the two directions
 * agree.
 */
#include <Tarnwell/TWLogLevel.h>

#include <string>

namespace tarnwell {

std::string_view rawValue(TWLogLevel level) {
  switch (level) {
    case TWLogLevel::trace:
      return "trace";
    case TWLogLevel::debug:
      return "debug";
    case TWLogLevel::info:
      return "info";
    case TWLogLevel::warning:
      return "warning";
    case TWLogLevel::error:
      return "error";
    case TWLogLevel::critical:
      return "critical";
  }
  return "unknown";
}

// The match is exact: "error" gives a level, while "Error" or an empty text gives nullopt.
std::optional<TWLogLevel> twLogLevelFromRawValue(std::string_view text) {
  for (TWLogLevel level : kAllTWLogLevels) {
    if (rawValue(level) == text) return level;
  }
  return std::nullopt;
}

void encode(platform::json::Encoder& encoder, const TWLogLevel& level) {
  encoder.encode(rawValue(level));
}

void decode(const platform::json::Decoder& decoder, TWLogLevel& out) {
  auto text = decoder.decode<std::string>();
  auto level = twLogLevelFromRawValue(text);
  // Thrown before `out` is assigned, so a failed decode leaves it unchanged.
  if (!level) {
    throw platform::json::Error::dataCorrupted(
        {decoder.codingPath(), "Cannot initialize TWLogLevel from invalid String value " + text});
  }
  out = *level;
}

}  // namespace tarnwell
