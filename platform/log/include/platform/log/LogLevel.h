// LogLevel: how severe a log record is, from trace (the most verbose) to critical.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace platform::log {

// Ordered: a logger emits a record whose level is at or above its own.
enum class LogLevel { trace, debug, info, notice, warning, error, critical };

inline constexpr std::array<LogLevel, 7> kAllLogLevels{
    LogLevel::trace,   LogLevel::debug, LogLevel::info,    LogLevel::notice,
    LogLevel::warning, LogLevel::error, LogLevel::critical};

// "trace", "debug", "info", "notice", "warning", "error", "critical".
std::string_view logLevelName(LogLevel level);
// The level of exactly one of the names above (case-sensitive); nullopt for anything else.
std::optional<LogLevel> logLevelNamed(std::string_view name);

}  // namespace platform::log
