// OlderScreenRecorder: the older build's three steps over one of strovel's screen-capture
// recorders (display, window, system audio) running with the older policy.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/RecorderAbort.h>
#include <strovel/compat/SessionRecords.h>

namespace strovel::compat {

// One plain file per session, nothing reported while recording; each session's file is
// finished once the next session is prepared (after its pause), and cleanup() completes the
// rest and makes each session's record from its file read back: a file that cannot be read
// costs its own record only. After a writer failed (while recording or in the clean-up), the
// sessions kept (a failed file keeps what was written before the failure) are listed and the
// failure is still reported ("Received cleanup after fatal error, unable to do so."):
// IncompleteCleanup carries both.
//
// Threads: as the recorder underneath.
template <class Newer, class SessionRecord>
class OlderScreenRecorder : public Recorder {
 public:
  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session> session) override {
    recorder_->prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
  }
  Metadata::RecorderOutput cleanup() override {
    std::vector<SessionRecord> sessions;
    const std::vector<SessionWriter::Output> outputs = recorder_->completeForCleanup();
    // Read after the completions: one that kept nothing reports the recorder's failure then.
    std::exception_ptr failure = abort_->cleanupFailure();
    for (const auto& output : outputs) {
      SessionFiles read = readSessionFiles({output}, logger_, loggerSource_);
      if (read.failure && !failure) failure = read.failure;
      if (read.files.empty()) continue;
      auto record = recorder_->sessionRecord(output);
      record.timing = read.files.front().timing;
      sessions.push_back(std::move(record));
    }
    return cleanupResult(recorder_->recorderOutput(std::move(sessions)), failure);
  }

  // The recorder underneath, for tests.
  Newer& recorder() { return *recorder_; }

 protected:
  OlderScreenRecorder(std::shared_ptr<RecorderAbort> abort, std::shared_ptr<Newer> recorder,
                      platform::log::Logger logger, std::string loggerSource)
      : abort_(std::move(abort)),
        recorder_(std::move(recorder)),
        logger_(std::move(logger)),
        loggerSource_(std::move(loggerSource)) {}

 private:
  std::shared_ptr<RecorderAbort> abort_;
  std::shared_ptr<Newer> recorder_;
  platform::log::Logger logger_;
  std::string loggerSource_;
};

}  // namespace strovel::compat
