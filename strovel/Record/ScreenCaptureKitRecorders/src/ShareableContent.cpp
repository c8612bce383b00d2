/*
 * Reads the shareable screen content from a provider that may be slow to answer, by starting up to
 * three attempts on threads of their own and taking the first outcome. The attempts and the
 * waiting caller share a pending flag and one outcome slot under a mutex, and a condition variable
 * wakes them when the pass ends. A pass that runs out of time is followed by one more, after a
 * service restart if one was supplied. A process-wide cached read and a wrapper that turns a
 * timeout into an error with a user message sit on top.
 */
#include <strovel/ScreenCaptureKitRecorders/ShareableContent.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

std::shared_ptr<ShareableContent> ShareableContent::make(
    std::shared_ptr<platform::capture::ContentProvider> provider,
    std::function<void()> restartService, Timeline timeline) {
  return std::shared_ptr<ShareableContent>(
      new ShareableContent(std::move(provider), std::move(restartService), timeline));
}

// Only a timeout leads to the second pass; another error leaves at once. If the second pass times
// out too, its exception reaches the caller.
ShareableContent::Result ShareableContent::getContentWithRestart() {
  try {
    return getContentWithRetries();
  } catch (const ShareableContentTimeoutError&) {
  }
  if (restartService_) restartService_();
  Result result = getContentWithRetries();
  result.restarted = true;
  return result;
}

ShareableContent::Result ShareableContent::getContentWithRetries() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      Globals::fatalError(
          "Calling SharableContent.getContentWithRetries() multiple times not allowed");
    }
    pending_ = true;
    outcome_.reset();
  }
  auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  // Delays count from the start of the pass, not from the previous attempt: with 2 and 5 seconds
  // the attempts begin at 0, 2 and 5.
  const double delays[] = {0.0, timeline_.secondAttempt, timeline_.thirdAttempt};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::thread([self = shared_from_this(), attempt, at = start + seconds(delays[attempt - 1])] {
      platform::concurrency::setCurrentThreadName("ShareableContent");
      {
        std::unique_lock lock(self->mutex_);
        // An attempt still waiting for its turn wakes early when the pass ends, and then makes no
        // request.
        self->changed_.wait_until(lock, at, [&] { return !self->pending_; });
        if (!self->pending_) return;
      }
      self->requestSharableContent(attempt);
    }).detach();
  }
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, start + seconds(timeline_.timeout), [&] { return !pending_; });
  if (pending_) {  // time ran out
    pending_ = false;
    changed_.notify_all();
    throw ShareableContentTimeoutError();
  }
  Outcome outcome = std::move(*outcome_);
  outcome_.reset();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return std::move(*outcome.result);
}

void ShareableContent::requestSharableContent(int attempt) {
  Outcome outcome;
  try {
    outcome.result = Result{provider_->current(), attempt, false};
  } catch (...) {
    outcome.error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  if (!pending_) return;  // the pass has ended: dropped
  // An error ends the pass just as a result does; the later attempts only help against a slow
  // answer.
  outcome_ = std::move(outcome);
  pending_ = false;
  changed_.notify_all();
}

// The first call starts the read, and concurrent or later callers share it. The future keeps a
// failure too, so later calls rethrow it without reading again.
ShareableContent::Result ShareableContent::cached() {
  static std::shared_future<Result> read =
      std::async(std::launch::async, [] {
        platform::concurrency::setCurrentThreadName("ShareableContent");
        return make(platform::capture::ContentProvider::system())->getContentWithRestart();
      }).share();
  return read.get();
}

ShareableContent::Result readShareableContent(const std::function<ShareableContent::Result()>& read,
                                              const platform::log::Logger& logger,
                                              const std::string& source, UserMessage userMessage) {
  logger.debug("Accessing ShareableContent", {}, source);
  ShareableContent::Result content;
  try {
    content = read();
  } catch (const ShareableContentTimeoutError&) {
    logger.warning("Timeout accessing ShareableContent", {}, source);
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Timeout accessing SCShareableContent.current", std::nullopt, userMessage);
  }
  logger.notice("Received ShareableContent",
                {{"attempt", std::to_string(content.attempt)},
                 {"restarted", content.restarted ? "true" : "false"}},
                source);
  return content;
}

}  // namespace strovel
