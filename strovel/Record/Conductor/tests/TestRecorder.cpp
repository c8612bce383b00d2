/*
 * Simulates a recorder's life without capturing anything: set-up may wait or fail, each prepared
 * session gets an index and usually a small text file, and metadata is rebuilt from the sessions
 * kept so far. Callers of the reporting methods receive that full list each time, either through
 * the stored callback or as the clean-up result. The mutex guards the sessions, their ended flags
 * and the callback. The factory at the end turns words in a channel's id into options, and control
 * files polled on disk release or abort a run.
 */
#include "TestRecorder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/concurrency/CurrentTask.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel::testing {

namespace {

StrovelError failure(const std::string& id, const std::string& step) {
  return StrovelError(StrovelError::ErrorType::internalError,
                      "Test recorder " + id + " failed to " + step);
}

// A start still in the distant future means the session never began, so its duration is 0. A
// started session without an end gets no duration; one from 2.0 to 5.5 gets 3.5.
Metadata::SessionTiming timingOf(const Session& session) {
  double from = session.recordFrom(), until = session.recordUntil();
  if (from == Session::distantFuture()) return Metadata::SessionTiming::make(from, 0);
  if (until == Session::distantFuture()) return Metadata::SessionTiming::make(from, std::nullopt);
  return Metadata::SessionTiming::make(from, until - from);
}

}  // namespace

std::string TestRecorder::fileName(std::size_t n) const {
  return options_.id + "-" + std::to_string(n) + ".txt";
}

void TestRecorder::setup() {
  ++setupCalls_;
  if (options_.holdSetup) options_.holdSetup();
  if (options_.setupWaitsForCancellation) {
    while (!platform::concurrency::isCurrentTaskCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Set before the throw, so whoever catches the failure already sees the flag.
    setupCancelled_ = true;
    throw failure(options_.id, "set up (cancelled)");
  }
  if (options_.failSetup) throw failure(options_.id, "set up");
}

void TestRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  Metadata::RecorderOutput output;
  UpdateMetadata report;
  {
    std::lock_guard lock(mutex_);
    // The index is taken before the session is added: with failPrepareAt 1 the first call passes
    // as 0 and the second throws, leaving the lists unchanged.
    std::size_t index = sessions_.size();
    if (options_.failPrepareAt && *options_.failPrepareAt == static_cast<int>(index)) {
      throw failure(options_.id, "prepare");
    }
    sessions_.push_back(std::move(session));
    // Kept parallel to sessions_; outputLocked() reads both by the same index.
    ended_.push_back(false);
    updateMetadata_ = std::move(updateMetadata);
    if (options_.output != TestRecorderOptions::Output::cursor) {
      std::ofstream(std::filesystem::path(options_.outputDirectory) / fileName(index))
          << "session " << index << "\n";
    }
    // The file is written and the callback stored by now, so sessionEndedInvokeMetadataUpdate()
    // can report the session later.
    if (options_.lazy) return;
    output = outputLocked(false);
    report = updateMetadata_;
  }
  // Called after the lock is released, because a callback that came back into this recorder would
  // otherwise deadlock on the mutex.
  report(output);
}

void TestRecorder::sessionEndedInvokeMetadataUpdate() {
  // Counted before the possible throw, so failed calls count too.
  ++sessionEndedCalls_;
  if (options_.failSessionEnded) throw failure(options_.id, "complete the session");
  Metadata::RecorderOutput output;
  UpdateMetadata report;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) return;
    const auto& last = *sessions_.back();
    if (last.recordUntil() == Session::distantFuture()) return;  // nothing ended yet
    ended_.back() = true;
    output = outputLocked(false);
    report = updateMetadata_;
  }
  report(output);
}

Metadata::RecorderOutput TestRecorder::cleanup() {
  ++cleanupCalls_;
  if (options_.failCleanup) throw failure(options_.id, "clean up");
  std::lock_guard lock(mutex_);
  return outputLocked(true);
}

// The caller must hold mutex_. A lazy recorder skips sessions not yet ended, but file names keep
// the original index: with only session 0 of two ended, the list holds just "<id>-0.txt".
Metadata::RecorderOutput TestRecorder::outputLocked(bool) const {
  using Output = TestRecorderOptions::Output;
  std::vector<std::pair<std::string, Metadata::SessionTiming>> records;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (options_.lazy && !ended_[i]) continue;
    records.emplace_back(fileName(i), timingOf(*sessions_[i]));
  }
  switch (options_.output) {
    case Output::cursor:
      return Metadata::Cursor::make(options_.id, {});
    case Output::focus: {
      Metadata::Focus focus;
      focus.id = options_.id;
      for (auto& [name, timing] : records) focus.sessions.push_back({name, timing});
      return focus;
    }
    case Output::microphone: {
      Metadata::Microphone microphone;
      microphone.id = options_.id;
      for (auto& [name, timing] : records) microphone.sessions.push_back({name, timing});
      return microphone;
    }
    case Output::input: {
      Metadata::Input input;
      input.id = options_.id;
      // The session's single file stands in for all three file names of an input record.
      for (auto& [name, timing] : records) input.sessions.push_back({name, name, name, timing});
      return input;
    }
  }
  return {};
}

namespace {

std::filesystem::path controlFile(const char* name) {
  const char* dir = std::getenv("STROVEL_TEST_CONTROL_DIR");
  // Without the variable the path lies in a folder that is not expected to exist, so waits on a
  // control file do not end through it.
  return std::filesystem::path(dir ? dir : "/nonexistent") / name;
}

bool has(const std::string& id, const char* word) { return id.find(word) != std::string::npos; }

// Gives the recording up, in the given mode, once the control file "abort" appears.
class AbortingTestRecorder : public TestRecorder {
 public:
  AbortingTestRecorder(TestRecorderOptions options, RecorderAbortMode mode)
      : TestRecorder(std::move(options)), mode_(mode) {}

  void setup() override {
    TestRecorder::setup();
    // The detached thread captures only the mode, not the recorder, which may be destroyed while
    // the thread still polls.
    std::thread([mode = mode_] {
      while (!std::filesystem::exists(controlFile("abort"))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Globals::handleRecorderAbortedRecording(
          std::make_exception_ptr(StrovelError(StrovelError::ErrorType::internalError,
                                               "Test recorder lost its source")),
          mode);
    }).detach();
  }

 private:
  const RecorderAbortMode mode_;
};

}  // namespace

std::shared_ptr<Recorder> makeTestRecorder(const RecorderContext& context, std::string id,
                                           TestRecorderOptions::Output output) {
  // Words are matched as substrings and combine, so "lazy-fail-cleanup" sets both options.
  // Aborting recorders receive these options as well.
  TestRecorderOptions options{.id = id, .output = output};
  options.outputDirectory = context.outputDirectory.string();
  options.failSetup = has(id, "fail-setup");
  if (has(id, "fail-prepare-1")) options.failPrepareAt = 1;
  options.failCleanup = has(id, "fail-cleanup");
  options.lazy = has(id, "lazy");
  if (has(id, "hold-setup")) {
    options.holdSetup = [] {
      // Cancellation also ends the wait, so a held set-up cannot block a cancelled task; setup()
      // then carries on to its remaining checks.
      while (!std::filesystem::exists(controlFile("release-setup")) &&
             !platform::concurrency::isCurrentTaskCancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
  }
  if (has(id, "abort-stopped")) {
    return std::make_shared<AbortingTestRecorder>(options, RecorderAbortMode::stopped);
  }
  if (has(id, "abort-failed")) {
    return std::make_shared<AbortingTestRecorder>(options, RecorderAbortMode::failed);
  }
  return std::make_shared<TestRecorder>(options);
}

}  // namespace strovel::testing
