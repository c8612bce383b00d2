#include <Tarnwell/Logger.h>

namespace tarnwell {

Logger Logger::fromFileID(std::string_view fileID, std::optional<std::string> identifier,
                          StringMap metadata, TWLogger* twLogger) {
  std::string_view category = fileID;
  constexpr std::string_view kModule = "Tarnwell/";
  if (auto at = category.rfind("/" + std::string(kModule)); at != std::string_view::npos) {
    category.remove_prefix(at + 1 + kModule.size());
  } else if (category.starts_with(kModule)) {
    category.remove_prefix(kModule.size());
  }
  if (category.starts_with("src/")) category.remove_prefix(4);
  auto slash = category.rfind('/');
  auto dot = category.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    category = category.substr(0, dot);
  }
  std::string name(category);
  if (identifier) metadata.insert_or_assign(name, *identifier);
  return Logger(twLogger, std::move(name), std::move(metadata));
}

Logger Logger::with(std::string typeName, std::optional<std::string> identifier,
                    const StringMap& additionalMetadata) const {
  StringMap merged = metadata_;
  for (const auto& [key, value] : additionalMetadata) merged.insert_or_assign(key, value);
  if (identifier) merged.insert_or_assign(typeName, *identifier);
  return Logger(twLogger_, std::move(typeName), std::move(merged));
}

void Logger::log(TWLogLevel level, const std::function<std::string()>& message,
                 const std::function<StringMap()>& metadata) const {
  twLogger_->log(level, category_, message, metadata_, metadata);
}

void Logger::log(TWLogLevel level, std::string message, StringMap metadata) const {
  twLogger_->log(
      level, category_, [&message] { return message; }, metadata_,
      [&metadata] { return metadata; });
}

}  // namespace tarnwell
