#include "TestRecorder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/concurrency/CurrentTask.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel::testing {

namespace {

StrovelError failure(const std::string& id, const std::string& step) {
  return StrovelError(StrovelError::ErrorType::internalError,
                      "Test recorder " + id + " failed to " + step);
}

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
    std::size_t index = sessions_.size();
    if (options_.failPrepareAt && *options_.failPrepareAt == static_cast<int>(index)) {
      throw failure(options_.id, "prepare");
    }
    sessions_.push_back(std::move(session));
    ended_.push_back(false);
    updateMetadata_ = std::move(updateMetadata);
    if (options_.output != TestRecorderOptions::Output::cursor) {
      std::ofstream(std::filesystem::path(options_.outputDirectory) / fileName(index))
          << "session " << index << "\n";
    }
    if (options_.lazy) return;
    output = outputLocked(false);
    report = updateMetadata_;
  }
  report(output);
}

void TestRecorder::sessionEndedInvokeMetadataUpdate() {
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
      for (auto& [name, timing] : records) input.sessions.push_back({name, name, name, timing});
      return input;
    }
  }
  return {};
}

}  // namespace strovel::testing
