// LogHandler: the interface through which a Logger hands its records to their destination.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <platform/log/LogLevel.h>
#include <platform/log/MetadataValue.h>

namespace platform::log {

// A handler is a value: every Logger copy holds its own clone (clone()), and clones share
// whatever sink the handler writes to. The Logger calls log() only for records at or above
// logLevel(). log() may be called from any thread at once; the other members are called by
// the one Logger that owns the handler.
class LogHandler {
 public:
  virtual ~LogHandler() = default;

  // One record. `metadata` is the call's own metadata (null when the call brings none).
  // `file`, `function` and `line` name the calling code.
  virtual void log(LogLevel level, std::string_view message, const Metadata* metadata,
                   std::string_view source, std::string_view file, std::string_view function,
                   unsigned line) = 0;

  // The older entry without a source: the source is derived from `file` with
  // sourceFromFilePath().
  void log(LogLevel level, std::string_view message, const Metadata* metadata,
           std::string_view file, std::string_view function, unsigned line);

  virtual LogLevel logLevel() const = 0;
  virtual void setLogLevel(LogLevel level) = 0;

  // Metadata added to every record.
  virtual const Metadata& metadata() const = 0;
  virtual void setMetadata(Metadata metadata) = 0;
  // One key of metadata(); writing nullopt removes the key.
  virtual std::optional<MetadataValue> metadataValue(const std::string& key) const;
  virtual void setMetadataValue(const std::string& key, std::optional<MetadataValue> value);

  virtual std::unique_ptr<LogHandler> clone() const = 0;
};

// The name of the folder that holds the source file ("strovel" for "strovel/main.cpp"), or
// "n/a" when the path has fewer than two slashes.
std::string sourceFromFilePath(std::string_view file);

}  // namespace platform::log
