// TestRecorder: a recorder for tests that writes one small file per session and can be told
// to fail in any step, to hold its set-up, or to report a session only once it ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <strovel/Conductor/Recorder.h>
#include <strovel/Conductor/RecorderKinds.h>

namespace strovel::testing {

struct TestRecorderOptions {
  enum class Output { focus, microphone, cursor, input };

  std::string id{};
  Output output = Output::focus;
  bool failSetup = false;
  std::optional<int> failPrepareAt{};  // the session index whose prepare fails
  bool failSessionEnded = false;
  bool failCleanup = false;
  // Reports a session's record only once the session was ended by a pause, and leaves the
  // session running at stop out of its final output.
  bool lazy = false;
  // Set-up waits until this returns (runs on the set-up's task); set-up then also ends when
  // the task is cancelled.
  std::function<void()> holdSetup{};
  // Set-up waits until cancelled (it never succeeds on its own).
  bool setupWaitsForCancellation = false;
  // Where the per-session files go.
  std::string outputDirectory{};
};

class TestRecorder : public Recorder {
 public:
  explicit TestRecorder(TestRecorderOptions options) : options_(std::move(options)) {}

  const std::string& id() const override { return options_.id; }
  std::string_view typeName() const override { return "TestRecorder"; }

  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  int setupCalls() const { return setupCalls_; }
  int sessionEndedCalls() const { return sessionEndedCalls_; }
  int cleanupCalls() const { return cleanupCalls_; }
  bool setupCancelled() const { return setupCancelled_; }

  // The file name of session `n`.
  std::string fileName(std::size_t n) const;

 private:
  Metadata::RecorderOutput outputLocked(bool final) const;

  const TestRecorderOptions options_;
  std::atomic<int> setupCalls_ = 0, sessionEndedCalls_ = 0, cleanupCalls_ = 0;
  std::atomic<bool> setupCancelled_ = false;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;  // guarded by mutex_
  std::vector<bool> ended_;                         // guarded by mutex_
  UpdateMetadata updateMetadata_;                   // guarded by mutex_
};

// The test recorder a channel's id asks for: "hold-setup" (set-up waits for the file
// "release-setup" in $STROVEL_TEST_CONTROL_DIR), "fail-setup", "fail-prepare-1",
// "fail-cleanup", "lazy", "abort-stopped" and "abort-failed" (the recorder gives up the
// recording once the file "abort" appears there).
std::shared_ptr<Recorder> makeTestRecorder(const RecorderContext& context, std::string id,
                                           TestRecorderOptions::Output output);

}  // namespace strovel::testing
