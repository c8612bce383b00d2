// StreamLogHandler: the recorder's log handler; turns each record into one line of its fixed
// format and hands it to a text stream.
//
// A line: time stamp (local time, yyyy-MM-dd'T'HH:mm:ss.SSSxx), the level name filled with
// spaces to 8 characters, the source in square brackets, the message, and the metadata as
// key=value pairs sorted by key (left out, with its space, when there is none):
//
//   2024-03-05T14:07:09.042+0100 info     [Record] Strovel started. appStart=12.5 version=2.7.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <platform/log/LogHandler.h>
#include <strovel/Utilities/Logging/TextOutputStream.h>

namespace strovel {

// A value: copies share the stream. The label is kept, never printed. log() may be called from
// any thread; the other members by the handler's owner.
class StreamLogHandler : public platform::log::LogHandler {
 public:
  using LogLevel = platform::log::LogLevel;
  using Metadata = platform::log::Metadata;
  using MetadataValue = platform::log::MetadataValue;

  StreamLogHandler(std::string label, std::shared_ptr<TextOutputStream> stream, bool color,
                   LogLevel logLevel = LogLevel::info, Metadata metadata = {});

  static StreamLogHandler standardOutput(std::string label, bool color);
  static StreamLogHandler standardError(std::string label, bool color);

  void log(LogLevel level, std::string_view message, const Metadata* metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override;
  using LogHandler::log;

  LogLevel logLevel() const override { return logLevel_; }
  void setLogLevel(LogLevel level) override { logLevel_ = level; }
  const Metadata& metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override;
  void setMetadataValue(const std::string& key, std::optional<MetadataValue> value) override;

  std::unique_ptr<LogHandler> clone() const override;

  const std::string& label() const { return label_; }
  bool color() const { return color_; }
  const std::shared_ptr<TextOutputStream>& stream() const { return stream_; }

  // The metadata in line form: entries sorted by key, "key=value", joined by one space;
  // nullopt when empty.
  static std::optional<std::string> prettify(const Metadata& metadata);
  // One whole line, line feed included, as log() writes it.
  static std::string formatLine(const std::string& timestamp, LogLevel level, bool color,
                                std::string_view source, std::string_view message,
                                const std::optional<std::string>& metadataText);

 private:
  std::shared_ptr<TextOutputStream> stream_;
  std::string label_;
  bool color_;
  LogLevel logLevel_;
  std::optional<std::string> prettyMetadata_;  // always prettify(metadata_)
  Metadata metadata_;
};

}  // namespace strovel
