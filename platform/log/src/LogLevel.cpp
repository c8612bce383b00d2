/*
 * Maps levels to their lowercase names and back, the reverse lookup searching the forward mapping
 * so that the two cannot disagree.
 */
#include <platform/log/LogLevel.h>

namespace platform::log {

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace";
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
    case LogLevel::critical:
      return "critical";
  }
  // Reached only by a value that is none of the cases above.
  return "unknown";
}

std::optional<LogLevel> logLevelNamed(std::string_view name) {
  for (LogLevel level : kAllLogLevels) {
    if (logLevelName(level) == name) return level;
  }
  return std::nullopt;
}

}  // namespace platform::log
