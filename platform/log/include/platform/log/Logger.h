// Logger: the logging front end that code logs through; a label, a level and one handler.
#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <platform/log/LogHandler.h>
#include <platform/log/LogLevel.h>
#include <platform/log/MetadataValue.h>

namespace platform::log {

// A Logger is a value: a copy clones the handler, so setting the level or metadata of the copy
// leaves the original alone, while both still write to the handler's shared sink. Records
// below the handler's level are dropped before anything is formatted. One Logger may be used
// by many threads for logging; changing its level or metadata while others log through the
// same object is not allowed (copy it instead).
//
//   Logger logger("Strovel", std::make_unique<MultiplexLogHandler>(std::move(handlers)));
//   logger.setLogLevel(LogLevel::debug);
//   logger.notice("Redirected logs to file.", {{"url", url}}, "Discover");
//   if (logger.isEnabled(LogLevel::info)) logger.info(expensiveText(), {}, "DiskSpaceInfo");
class Logger {
 public:
  using Location = std::source_location;

  Logger(std::string label, std::unique_ptr<LogHandler> handler);
  Logger(const Logger& other);
  Logger& operator=(const Logger& other);
  Logger(Logger&&) noexcept = default;
  Logger& operator=(Logger&&) noexcept = default;

  const std::string& label() const { return label_; }

  LogLevel logLevel() const { return handler_->logLevel(); }
  void setLogLevel(LogLevel level) { handler_->setLogLevel(level); }
  bool isEnabled(LogLevel level) const { return level >= handler_->logLevel(); }

  std::optional<MetadataValue> metadataValue(const std::string& key) const {
    return handler_->metadataValue(key);
  }
  void setMetadataValue(const std::string& key, std::optional<MetadataValue> value) {
    handler_->setMetadataValue(key, std::move(value));
  }

  LogHandler& handler() { return *handler_; }
  const LogHandler& handler() const { return *handler_; }

  // An empty `source` is derived from the calling file (sourceFromFilePath()).
  void log(LogLevel level, std::string_view message, const Metadata& metadata = {},
           std::string_view source = {}, Location location = Location::current()) const;

  void trace(std::string_view message, const Metadata& metadata = {}, std::string_view source = {},
             Location location = Location::current()) const {
    log(LogLevel::trace, message, metadata, source, location);
  }
  void debug(std::string_view message, const Metadata& metadata = {}, std::string_view source = {},
             Location location = Location::current()) const {
    log(LogLevel::debug, message, metadata, source, location);
  }
  void info(std::string_view message, const Metadata& metadata = {}, std::string_view source = {},
            Location location = Location::current()) const {
    log(LogLevel::info, message, metadata, source, location);
  }
  void notice(std::string_view message, const Metadata& metadata = {}, std::string_view source = {},
              Location location = Location::current()) const {
    log(LogLevel::notice, message, metadata, source, location);
  }
  void warning(std::string_view message, const Metadata& metadata = {},
               std::string_view source = {}, Location location = Location::current()) const {
    log(LogLevel::warning, message, metadata, source, location);
  }
  void error(std::string_view message, const Metadata& metadata = {}, std::string_view source = {},
             Location location = Location::current()) const {
    log(LogLevel::error, message, metadata, source, location);
  }
  void critical(std::string_view message, const Metadata& metadata = {},
                std::string_view source = {}, Location location = Location::current()) const {
    log(LogLevel::critical, message, metadata, source, location);
  }

 private:
  std::string label_;
  std::unique_ptr<LogHandler> handler_;
};

}  // namespace platform::log
