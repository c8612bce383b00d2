/*
 * Keeps the first reported abort mode under a mutex and lets it decide both whether a report is
 * passed on and whether clean-up is refused. report sets the mode once; the other methods only
 * read it.
 */
#include <strovel/compat/RecorderAbort.h>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel::compat {

RecorderAbort::RecorderAbort(platform::log::Logger logger, std::string loggerSource)
    : logger_(std::move(logger)), loggerSource_(std::move(loggerSource)) {}

bool RecorderAbort::report(std::exception_ptr error, RecorderAbortMode mode) {
  std::optional<RecorderAbortMode> earlier;
  {
    // Reading and setting the mode under one lock means that of two threads reporting at once,
    // exactly one finds no earlier mode. The lock ends with this block, so the handler can call
    // mode() without a deadlock.
    std::lock_guard lock(mutex_);
    earlier = mode_;
    if (!earlier) mode_ = mode;
  }
  if (earlier) {
    logger_.error("Recorder already aborted, not reporting again.",
                  {{"error", Globals::describe(error)},
                   {"mode", std::string(caseName(mode))},
                   {"reportedMode", std::string(caseName(*earlier))}},
                  loggerSource_);
    return false;
  }
  Globals::handleRecorderAbortedRecording(std::move(error), mode);
  return true;
}

std::optional<RecorderAbortMode> RecorderAbort::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::exception_ptr RecorderAbort::cleanupFailure() const {
  // An empty optional compares unequal to `failed`, so having no report gives no failure, just as
  // any other mode does.
  if (mode() != RecorderAbortMode::failed) return nullptr;
  return std::make_exception_ptr(
      StrovelError(StrovelError::ErrorType::internalError,
                   "Received cleanup after fatal error, unable to do so."));
}

void RecorderAbort::checkCleanup() const {
  if (auto failure = cleanupFailure()) std::rethrow_exception(failure);
}

}  // namespace strovel::compat
