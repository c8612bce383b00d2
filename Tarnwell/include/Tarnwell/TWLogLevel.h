// TWLogLevel: the capture kit's log levels, trace to critical (it has no notice level).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace tarnwell {

// Ordered by severity; the text form is the raw value ("trace" ... "critical").
enum class TWLogLevel { trace, debug, info, warning, error, critical };

inline constexpr std::array<TWLogLevel, 6> kAllTWLogLevels{TWLogLevel::trace, TWLogLevel::debug,
                                                           TWLogLevel::info,  TWLogLevel::warning,
                                                           TWLogLevel::error, TWLogLevel::critical};

std::string_view rawValue(TWLogLevel level);
// Exactly one of the six raw values; nullopt for anything else.
std::optional<TWLogLevel> twLogLevelFromRawValue(std::string_view text);

// JSON: the raw value as a string; any other string is data corrupted.
void encode(platform::json::Encoder& encoder, const TWLogLevel& level);
void decode(const platform::json::Decoder& decoder, TWLogLevel& out);

}  // namespace tarnwell
