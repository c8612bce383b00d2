// ShareableContent: the one read of the shareable content (displays, windows, applications)
// per process, guarded against a provider that hangs: overlapping attempts, a time-out, and
// after a time-out one restart of the capture service and one more pass.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <platform/capture/ShareableContent.h>
#include <platform/log/Logger.h>
#include <strovel/Configuration/UserMessage.h>

namespace strovel {

struct ShareableContentTimeoutError : std::runtime_error {
  ShareableContentTimeoutError() : std::runtime_error("ShareableContentTimeoutError") {}
};

// When the attempts of one pass start and when the pass gives up, in seconds from its start.
struct ShareableContentTimeline {
  double secondAttempt = 2.0;
  double thirdAttempt = 4.0;
  double timeout = 4.1;
};

// Threads: any. An attempt runs on a thread of its own and is abandoned (never joined) when it
// hangs; it keeps what it uses alive.
//
//   auto result = ShareableContent::cached();  // the process's one read
//   use(result.content, result.attempt, result.restarted);
class ShareableContent : public std::enable_shared_from_this<ShareableContent> {
 public:
  using Timeline = ShareableContentTimeline;
  struct Result {
    platform::capture::ShareableContentSnapshot content;
    int attempt = 0;  // 1, 2 or 3 within the pass that delivered
    bool restarted = false;
  };

  // `restartService` runs between the two passes; X11 has no capture service to restart, so
  // the default does nothing.
  static std::shared_ptr<ShareableContent> make(
      std::shared_ptr<platform::capture::ContentProvider> provider,
      std::function<void()> restartService = {}, Timeline timeline = Timeline());

  // One full read. Throws ShareableContentTimeoutError after two passes without content, or
  // the provider's error when an attempt fails.
  Result getContentWithRestart();

  // The read made once per process from the X server, shared by every caller.
  static Result cached();

 private:
  struct Outcome {
    std::optional<Result> result;
    std::exception_ptr error;
  };
  ShareableContent(std::shared_ptr<platform::capture::ContentProvider> provider,
                   std::function<void()> restartService, Timeline timeline)
      : provider_(std::move(provider)),
        restartService_(std::move(restartService)),
        timeline_(timeline) {}
  Result getContentWithRetries();
  void requestSharableContent(int attempt);

  const std::shared_ptr<platform::capture::ContentProvider> provider_;
  const std::function<void()> restartService_;
  const Timeline timeline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;            // guarded by mutex_: a pass waits for its outcome
  std::optional<Outcome> outcome_;  // guarded by mutex_
};

// A recorder's read of the content through `read`: logged under `source` ("Accessing
// ShareableContent", "Received ShareableContent" with the attempt and whether the service was
// restarted); a time-out is logged and becomes StrovelError internalError "Timeout accessing
// SCShareableContent.current" with `userMessage`; any other error passes through.
ShareableContent::Result readShareableContent(const std::function<ShareableContent::Result()>& read,
                                              const platform::log::Logger& logger,
                                              const std::string& source, UserMessage userMessage);

}  // namespace strovel
