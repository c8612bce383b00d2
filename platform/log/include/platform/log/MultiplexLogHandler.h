// MultiplexLogHandler: a handler that passes every record on to several handlers.
#pragma once

#include <memory>
#include <vector>

#include <platform/log/LogHandler.h>

namespace platform::log {

// Its level is the lowest of its members' levels; setting it sets every member's level.
// Setting metadata (whole or by key) sets it on every member. A record goes to each member
// whose own level lets it through, in the order the members were given.
class MultiplexLogHandler : public LogHandler {
 public:
  explicit MultiplexLogHandler(std::vector<std::unique_ptr<LogHandler>> handlers);

  void log(LogLevel level, std::string_view message, const Metadata* metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override;
  using LogHandler::log;

  LogLevel logLevel() const override;
  void setLogLevel(LogLevel level) override;
  // The members' metadata merged, an earlier member winning on equal keys.
  const Metadata& metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override;
  std::optional<MetadataValue> metadataValue(const std::string& key) const override;
  void setMetadataValue(const std::string& key, std::optional<MetadataValue> value) override;

  std::unique_ptr<LogHandler> clone() const override;

  const std::vector<std::unique_ptr<LogHandler>>& handlers() const { return handlers_; }

 private:
  void mergeMetadata();

  std::vector<std::unique_ptr<LogHandler>> handlers_;
  Metadata metadata_;
};

}  // namespace platform::log
