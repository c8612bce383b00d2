/*
 * Supplies the default behaviour a handler inherits: the source is derived from the file path, and
 * single-key metadata access is built on metadata() and setMetadata().
 */
#include <platform/log/LogHandler.h>

namespace platform::log {

void LogHandler::log(LogLevel level, std::string_view message, const Metadata* metadata,
                     std::string_view file, std::string_view function, unsigned line) {
  log(level, message, metadata, sourceFromFilePath(file), file, function, line);
}

std::optional<MetadataValue> LogHandler::metadataValue(const std::string& key) const {
  const Metadata& all = metadata();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

void LogHandler::setMetadataValue(const std::string& key, std::optional<MetadataValue> value) {
  // Edits a copy and stores it through setMetadata(), so an override of that method sees
  // single-key changes too.
  Metadata all = metadata();
  if (value) {
    all.insert_or_assign(key, std::move(*value));
  } else {
    all.erase(key);
  }
  setMetadata(std::move(all));
}

std::string sourceFromFilePath(std::string_view file) {
  auto last = file.rfind('/');
  // A slash at index 0 also ends here, since last - 1 would otherwise wrap around to npos.
  if (last == std::string_view::npos || last == 0) return "n/a";
  auto secondLast = file.rfind('/', last - 1);
  if (secondLast == std::string_view::npos) return "n/a";
  return std::string(file.substr(secondLast + 1, last - secondLast - 1));
}

}  // namespace platform::log
