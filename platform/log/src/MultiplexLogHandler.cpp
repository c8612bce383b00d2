/*
 * Fans logging and settings out to the owned members and answers queries by combining their state.
 * The merged metadata is cached because metadata() returns a reference, so the constructor and
 * both metadata setters rebuild it after the members have changed.
 */
#include <platform/log/MultiplexLogHandler.h>

#include <algorithm>

namespace platform::log {

MultiplexLogHandler::MultiplexLogHandler(std::vector<std::unique_ptr<LogHandler>> handlers)
    : handlers_(std::move(handlers)) {
  mergeMetadata();
}

void MultiplexLogHandler::log(LogLevel level, std::string_view message, const Metadata* metadata,
                              std::string_view source, std::string_view file,
                              std::string_view function, unsigned line) {
  for (auto& handler : handlers_) {
    // Checked again per member: a caller that tested logLevel() has only passed the lowest
    // threshold, so with members at warning and debug an info record reaches just the second.
    if (level >= handler->logLevel()) {
      handler->log(level, message, metadata, source, file, function, line);
    }
  }
}

LogLevel MultiplexLogHandler::logLevel() const {
  // Starting from critical makes this the result when there are no members.
  LogLevel lowest = LogLevel::critical;
  for (const auto& handler : handlers_) lowest = std::min(lowest, handler->logLevel());
  return lowest;
}

void MultiplexLogHandler::setLogLevel(LogLevel level) {
  for (auto& handler : handlers_) handler->setLogLevel(level);
}

void MultiplexLogHandler::setMetadata(Metadata metadata) {
  for (auto& handler : handlers_) handler->setMetadata(metadata);
  mergeMetadata();
}

std::optional<MetadataValue> MultiplexLogHandler::metadataValue(const std::string& key) const {
  for (const auto& handler : handlers_) {
    // The first member holding the key wins, the same precedence mergeMetadata() gives.
    if (auto value = handler->metadataValue(key)) return value;
  }
  return std::nullopt;
}

void MultiplexLogHandler::setMetadataValue(const std::string& key,
                                           std::optional<MetadataValue> value) {
  for (auto& handler : handlers_) handler->setMetadataValue(key, value);
  mergeMetadata();
}

std::unique_ptr<LogHandler> MultiplexLogHandler::clone() const {
  std::vector<std::unique_ptr<LogHandler>> copies;
  copies.reserve(handlers_.size());
  for (const auto& handler : handlers_) copies.push_back(handler->clone());
  return std::make_unique<MultiplexLogHandler>(std::move(copies));
}

void MultiplexLogHandler::mergeMetadata() {
  metadata_.clear();
  for (const auto& handler : handlers_) {
    // emplace leaves an existing key alone, which is what lets earlier members win.
    for (const auto& [key, value] : handler->metadata()) metadata_.emplace(key, value);
  }
}

}  // namespace platform::log
