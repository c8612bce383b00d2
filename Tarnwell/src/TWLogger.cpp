/*
 * Filters log records by level and hands those that pass to the registered handlers. Handlers are
 * held weakly, so a handler stays registered only while someone keeps its Registration. Levels and
 * handlers have separate mutexes, and neither is held while message closures or handlers run.
 */
#include <Tarnwell/TWLogger.h>

#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Timestamp.h>

#include <algorithm>

namespace tarnwell {

TWLogger& TWLogger::shared() {
  // Never destroyed: kit threads may still log while the process exits.
  static TWLogger* instance = new TWLogger();
  return *instance;
}

TWLogger::TWLogger()
    : handlerDispatchQueue_(
          std::make_unique<platform::concurrency::SerialQueue>("TWLogStream.Dispatch")) {}

TWLogger::~TWLogger() = default;

void TWLogger::setLogLevel(TWLogLevel level) {
  std::unique_lock lock(levelMutex_);
  logLevel_ = level;
}

// Without a level the category's own entry is removed, and the general level applies to it again.
void TWLogger::setLogLevel(std::optional<TWLogLevel> level, const std::string& category) {
  std::unique_lock lock(levelMutex_);
  if (level) {
    categoryLogLevel_.insert_or_assign(category, *level);
  } else {
    categoryLogLevel_.erase(category);
  }
}

// A category entry wins over the general level in both directions: with info in general and debug
// for "audio", a debug record passes in "audio" only.
TWLogLevel TWLogger::threshold(const std::string& category) const {
  std::shared_lock lock(levelMutex_);
  if (categoryLogLevel_.empty()) return logLevel_;
  auto it = categoryLogLevel_.find(category);
  return it == categoryLogLevel_.end() ? logLevel_ : it->second;
}

TWLogger::Registration TWLogger::addLogHandler(HandlerMode mode, Handler handler) {
  Registration wrapper;
  if (mode == HandlerMode::nonblocking) {
    auto* queue = handlerDispatchQueue_.get();
    wrapper = std::make_shared<HandlerWrapper>(
        [queue, handler = std::move(handler)](const LogMessage& message) {
          // The task runs after log() has returned, so it takes copies of handler and record. It
          // may therefore still run once the registration is gone.
          queue->async([handler, message] { handler(message); });
        });
  } else {
    wrapper = std::make_shared<HandlerWrapper>(std::move(handler));
  }
  std::lock_guard lock(handlersMutex_);
  std::erase_if(handlers_, [](const auto& weak) { return weak.expired(); });
  handlers_.push_back(wrapper);
  return wrapper;
}

void TWLogger::setLogHandler(HandlerMode mode, Handler handler) {
  // addLogHandler() locks handlersMutex_ itself, so it must come before the lock below. Until the
  // swap, a record can reach both the old and the new handler.
  Registration wrapper = addLogHandler(mode, std::move(handler));
  Registration previous;
  {
    std::lock_guard lock(handlersMutex_);
    previous = std::exchange(externalLogHandler_, std::move(wrapper));
  }
  // `previous` is released here, outside the lock, which unregisters it.
}

void TWLogger::log(TWLogLevel level, const std::string& category,
                   const std::function<std::string()>& message, const StringMap& loggerMetadata,
                   const std::function<StringMap()>& metadata) {
  if (level < threshold(category)) return;
  std::vector<Registration> snapshot;
  {
    // The strong references keep the handlers alive for this call, and calling them after the
    // unlock lets a handler log or register handlers itself.
    std::lock_guard lock(handlersMutex_);
    for (const auto& weak : handlers_) {
      if (auto live = weak.lock()) snapshot.push_back(std::move(live));
    }
  }
  if (snapshot.empty()) return;
  LogMessage record;
  record.timestamp = Clock::now();
  record.level = level;
  record.category = category;
  record.message = message ? message() : std::string();
  record.metadata = loggerMetadata;
  if (metadata) {
    // Values given with the call replace the logger's own under the same key.
    for (auto& [key, value] : metadata()) record.metadata.insert_or_assign(key, value);
  }
  for (const auto& wrapper : snapshot) wrapper->handler(record);
}

std::string TWLogger::LogMessage::description() const {
  std::string line = platform::log::formatTimestamp(timestamp);
  line += ' ';
  line += rawValue(level);
  line += " [";
  line += category;
  line += "] ";
  line += message;
  line += ' ';
  std::vector<std::string> pairs;
  pairs.reserve(metadata.size());
  for (const auto& [key, value] : metadata) pairs.push_back(key + "=" + value);
  // Sorted so that equal metadata gives equal text whatever the map's order.
  std::sort(pairs.begin(), pairs.end());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) line += ' ';
    line += pairs[i];
  }
  return line;
}

}  // namespace tarnwell
