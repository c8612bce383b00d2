// tarnwell::Logger: a light value through which the kit's classes log under their category.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <Tarnwell/TWLogger.h>

namespace tarnwell {

// Names a category and carries metadata; every message goes to its TWLogger. Message and
// metadata may be passed as callables, evaluated only when the message is delivered.
//
//   Logger logger = Logger::fromFileID(__FILE__).with("FrameRepeater", id);
//   logger.warning("Handler is missing, ignoring.", {{"pts", "1.5"}});
//   logger.debug([&] { return expensive(); });
class Logger {
 public:
  using StringMap = TWLogger::StringMap;

  Logger(TWLogger* twLogger, std::string category, StringMap metadata = {})
      : twLogger_(twLogger), category_(std::move(category)), metadata_(std::move(metadata)) {}

  // The category is the source file's identifier (its folder and name, as in
  // "Tarnwell/FrameRepeater.cpp") without a leading "Tarnwell/" and without the extension;
  // when an identifier is given it is stored in the metadata under the category.
  static Logger fromFileID(std::string_view fileID,
                           std::optional<std::string> identifier = std::nullopt,
                           StringMap metadata = {}, TWLogger* twLogger = &TWLogger::shared());

  // Same sink; category `typeName`; this logger's metadata merged with `additionalMetadata`
  // (the latter winning), then metadata[typeName] = identifier when one is given.
  Logger with(std::string typeName, std::optional<std::string> identifier = std::nullopt,
              const StringMap& additionalMetadata = {}) const;

  TWLogger* twLogger() const { return twLogger_; }
  const std::string& category() const { return category_; }
  const StringMap& metadata() const { return metadata_; }

  void log(TWLogLevel level, const std::function<std::string()>& message,
           const std::function<StringMap()>& metadata = {}) const;
  void log(TWLogLevel level, std::string message, StringMap metadata = {}) const;

  template <class M>
  void trace(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::trace, std::forward<M>(message), std::move(metadata));
  }
  template <class M>
  void debug(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::debug, std::forward<M>(message), std::move(metadata));
  }
  template <class M>
  void info(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::info, std::forward<M>(message), std::move(metadata));
  }
  template <class M>
  void warning(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::warning, std::forward<M>(message), std::move(metadata));
  }
  template <class M>
  void error(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::error, std::forward<M>(message), std::move(metadata));
  }
  template <class M>
  void critical(M&& message, StringMap metadata = {}) const {
    emit(TWLogLevel::critical, std::forward<M>(message), std::move(metadata));
  }

 private:
  template <class M>
  void emit(TWLogLevel level, M&& message, StringMap metadata) const {
    if constexpr (std::is_invocable_r_v<std::string, M>) {
      log(level, std::function<std::string()>(std::forward<M>(message)),
          [m = std::move(metadata)] { return m; });
    } else {
      log(level, std::string(std::forward<M>(message)), std::move(metadata));
    }
  }

  TWLogger* twLogger_;
  std::string category_;
  StringMap metadata_;
};

}  // namespace tarnwell
