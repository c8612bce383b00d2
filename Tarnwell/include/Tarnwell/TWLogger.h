// TWLogger: the capture kit's one process-wide log sink: level filters and registered handlers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <Tarnwell/TWLogLevel.h>

namespace platform::concurrency {
class SerialQueue;
}

namespace tarnwell {

// Every kit message ends here. A message passes when its level is at or above the threshold
// (the category's own when one is set, else the kit-wide one) and at least one handler is
// registered; only then are its message and metadata evaluated. Handlers stay registered as
// long as the caller holds the value addLogHandler() returned.
//
// Threads: every member may be called from any thread. Realtime handlers run on the logging
// thread inside log(), outside any lock of the logger; non-blocking handlers run one at a
// time on the logger's own queue ("TWLogStream.Dispatch"), in logging order.
//
//   auto registration = TWLogger::shared().addLogHandler(
//       TWLogger::HandlerMode::realtime, [](const TWLogger::LogMessage& m) { forward(m); });
class TWLogger {
 public:
  using Clock = std::chrono::system_clock;
  using StringMap = std::map<std::string, std::string>;

  enum class HandlerMode { nonblocking = 0, realtime = 1 };

  struct LogMessage {
    Clock::time_point timestamp;
    TWLogLevel level = TWLogLevel::info;
    std::string category;
    std::string message;
    StringMap metadata;

    // "<timestamp> <level> [<category>] <message> <k=v ...>" with the time stamp in local
    // time as yyyy-MM-dd'T'HH:mm:ss.SSSxx; the metadata texts sorted, joined by spaces (with
    // no metadata the line ends in the space before them).
    std::string description() const;
  };

  using Handler = std::function<void(const LogMessage&)>;

  class HandlerWrapper {
   public:
    explicit HandlerWrapper(Handler handler) : handler(std::move(handler)) {}
    Handler handler;
  };
  using Registration = std::shared_ptr<HandlerWrapper>;

  static TWLogger& shared();

  // A separate logger, for tests; the kit itself only uses shared().
  TWLogger();
  ~TWLogger();
  TWLogger(const TWLogger&) = delete;
  TWLogger& operator=(const TWLogger&) = delete;

  void setLogLevel(TWLogLevel level);
  // Sets the category's own threshold, or removes it with nullopt.
  void setLogLevel(std::optional<TWLogLevel> level, const std::string& category);

  [[nodiscard]] Registration addLogHandler(HandlerMode mode, Handler handler);
  // Registers a handler that the logger keeps itself; it replaces (and unregisters) the one set
  // by an earlier call.
  void setLogHandler(HandlerMode mode, Handler handler);

  // `message` and `metadata` are evaluated only when the message is delivered.
  void log(TWLogLevel level, const std::string& category,
           const std::function<std::string()>& message, const StringMap& loggerMetadata,
           const std::function<StringMap()>& metadata);

 private:
  TWLogLevel threshold(const std::string& category) const;

  mutable std::shared_mutex levelMutex_;
  TWLogLevel logLevel_ = TWLogLevel::info;              // guarded by levelMutex_
  std::map<std::string, TWLogLevel> categoryLogLevel_;  // guarded by levelMutex_

  std::unique_ptr<platform::concurrency::SerialQueue> handlerDispatchQueue_;

  std::mutex handlersMutex_;
  std::vector<std::weak_ptr<HandlerWrapper>> handlers_;  // guarded by handlersMutex_
  Registration externalLogHandler_;                      // guarded by handlersMutex_
};

}  // namespace tarnwell
