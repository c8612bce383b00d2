// LogLevel: the level of a log, from the most verbose ("trace") to the least ("critical").
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <strovel/Configuration/StringEnumeration.h>

namespace strovel {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

template <>
struct StringEnumeration<LogLevel> {
  static constexpr std::string_view kTypeName = "LogLevel";
  static constexpr std::array<std::pair<LogLevel, std::string_view>, 7> kCases{{
      {LogLevel::trace, "trace"},
      {LogLevel::debug, "debug"},
      {LogLevel::info, "info"},
      {LogLevel::notice, "notice"},
      {LogLevel::warning, "warning"},
      {LogLevel::error, "error"},
      {LogLevel::critical, "critical"},
  }};
};

}  // namespace strovel
