/*
 * Filters records by the handler's level, fills in a missing source and passes them on; each
 * logger owns its handler, and copying clones it.
 */
#include <platform/log/Logger.h>

namespace platform::log {

Logger::Logger(std::string label, std::unique_ptr<LogHandler> handler)
    : label_(std::move(label)), handler_(std::move(handler)) {}

Logger::Logger(const Logger& other) : label_(other.label_), handler_(other.handler_->clone()) {}

Logger& Logger::operator=(const Logger& other) {
  if (this != &other) {
    label_ = other.label_;
    handler_ = other.handler_->clone();
  }
  return *this;
}

void Logger::log(LogLevel level, std::string_view message, const Metadata& metadata,
                 std::string_view source, Location location) const {
  if (level < handler_->logLevel()) return;
  // Declared outside the if because source is a view into it, which must stay valid through the
  // handler's log() call below.
  std::string derived;
  if (source.empty()) {
    derived = sourceFromFilePath(location.file_name());
    source = derived;
  }
  handler_->log(level, message, metadata.empty() ? nullptr : &metadata, source,
                location.file_name(), location.function_name(), location.line());
}

}  // namespace platform::log
