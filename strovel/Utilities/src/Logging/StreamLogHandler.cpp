#include <strovel/Utilities/Logging/StreamLogHandler.h>

#include <chrono>

#include <platform/log/Timestamp.h>
#include <strovel/Utilities/Logging/StdioOutputStream.h>

namespace strovel {
namespace {

constexpr std::size_t kLevelWidth = 8;  // the length of "critical"

int colorNumber(platform::log::LogLevel level) {
  switch (level) {
    case platform::log::LogLevel::critical:
      return 31;
    case platform::log::LogLevel::error:
    case platform::log::LogLevel::warning:
      return 33;
    default:
      return 0;
  }
}

}  // namespace

StreamLogHandler::StreamLogHandler(std::string label, std::shared_ptr<TextOutputStream> stream,
                                   bool color, LogLevel logLevel, Metadata metadata)
    : stream_(std::move(stream)),
      label_(std::move(label)),
      color_(color),
      logLevel_(logLevel),
      prettyMetadata_(prettify(metadata)),
      metadata_(std::move(metadata)) {}

StreamLogHandler StreamLogHandler::standardOutput(std::string label, bool color) {
  return StreamLogHandler(std::move(label), StdioOutputStream::standardOutputStream(), color);
}

StreamLogHandler StreamLogHandler::standardError(std::string label, bool color) {
  return StreamLogHandler(std::move(label), StdioOutputStream::standardErrorStream(), color);
}

void StreamLogHandler::setMetadata(Metadata metadata) {
  metadata_ = std::move(metadata);
  prettyMetadata_ = prettify(metadata_);
}

void StreamLogHandler::setMetadataValue(const std::string& key,
                                        std::optional<MetadataValue> value) {
  if (value) {
    metadata_.insert_or_assign(key, std::move(*value));
  } else {
    metadata_.erase(key);
  }
  prettyMetadata_ = prettify(metadata_);
}

std::unique_ptr<platform::log::LogHandler> StreamLogHandler::clone() const {
  return std::make_unique<StreamLogHandler>(*this);
}

void StreamLogHandler::log(LogLevel level, std::string_view message, const Metadata* metadata,
                           std::string_view source, std::string_view, std::string_view, unsigned) {
  auto timestamp = platform::log::formatTimestamp(std::chrono::system_clock::now());
  std::optional<std::string> metadataText;
  if (metadata && !metadata->empty()) {
    Metadata merged = metadata_;
    for (const auto& [key, value] : *metadata) merged.insert_or_assign(key, value);
    metadataText = prettify(merged);
  } else {
    metadataText = prettyMetadata_;
  }
  stream_->write(formatLine(timestamp, level, color_, source, message, metadataText));
}

std::optional<std::string> StreamLogHandler::prettify(const Metadata& metadata) {
  if (metadata.empty()) return std::nullopt;
  std::string text;
  for (const auto& [key, value] : metadata) {  // std::map: already sorted by key
    if (!text.empty()) text += ' ';
    text += key;
    text += '=';
    text += value.description();
  }
  return text;
}

std::string StreamLogHandler::formatLine(const std::string& timestamp, LogLevel level, bool color,
                                         std::string_view source, std::string_view message,
                                         const std::optional<std::string>& metadataText) {
  std::string levelText(platform::log::logLevelName(level));
  if (levelText.size() < kLevelWidth) levelText.append(kLevelWidth - levelText.size(), ' ');
  if (color) {
    levelText = "\x1b[" + std::to_string(colorNumber(level)) + "m" + levelText + "\x1b[0m";
  }
  std::string line;
  line.reserve(timestamp.size() + levelText.size() + source.size() + message.size() + 16 +
               (metadataText ? metadataText->size() : 0));
  line += timestamp;
  line += ' ';
  line += levelText;
  line += " [";
  line += source;
  line += "] ";
  line += message;
  if (metadataText) {
    line += ' ';
    line += *metadataText;
  }
  line += '\n';
  return line;
}

}  // namespace strovel
