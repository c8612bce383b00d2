// RecorderAbort: a recorder's one report that it can no longer record, and the refusal of its
// clean-up after a failure.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel::compat {

// A recorder reports its abort once: the first report goes to
// Globals::handleRecorderAbortedRecording, every later one (a second writer failing, the gap
// filler failing again) is only logged.
//
// Threads: every member from any thread; the abort handler runs without the lock.
//
//   RecorderAbort abort(logger, loggerSource);
//   abort.report(std::current_exception(), RecorderAbortMode::failed);  // from a sample path
//   auto failure = abort.cleanupFailure();  // in cleanup(): kept sessions, then the failure
class RecorderAbort {
 public:
  RecorderAbort(platform::log::Logger logger, std::string loggerSource);

  // True when this call reported the abort; false when one was reported before (this one is
  // then logged at error level as "Recorder already aborted, not reporting again.").
  bool report(std::exception_ptr error, RecorderAbortMode mode);
  // The mode of the one report, or none.
  std::optional<RecorderAbortMode> mode() const;
  // Throws StrovelError internalError "Received cleanup after fatal error, unable to do so."
  // once the abort was reported with `failed`.
  void checkCleanup() const;
  // That error once the abort was reported with `failed`, else none: for a clean-up that keeps
  // what the recorder wrote before its failure and still reports it.
  std::exception_ptr cleanupFailure() const;

 private:
  const platform::log::Logger logger_;
  const std::string loggerSource_;
  mutable std::mutex mutex_;
  std::optional<RecorderAbortMode> mode_;  // guarded by mutex_
};

}  // namespace strovel::compat
