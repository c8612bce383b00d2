// EngineRecorder: an older-build recorder over one capture engine: strovel's recorder of the
// channel made in its older variant, driven through the three older steps, with its session
// records read back from the finished files at clean-up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/RecorderAbort.h>
#include <strovel/compat/SessionRecords.h>

namespace strovel::compat {

// Threads: as Recorder. The parts are called from the conductor's tasks only.
class EngineRecorder : public Recorder {
 public:
  struct Parts {
    std::string id;
    std::function<void()> setup;
    std::function<void(std::shared_ptr<Session>)> prepare;
    // The recorder's whole output; may throw IncompleteCleanup.
    std::function<Metadata::RecorderOutput()> cleanup;
  };

  EngineRecorder(Parts parts, std::shared_ptr<RecorderAbort> abort)
      : parts_(std::move(parts)), abort_(std::move(abort)) {}

  const std::string& id() const override { return parts_.id; }
  void setup() override { parts_.setup(); }
  void prepare(std::shared_ptr<Session> session) override { parts_.prepare(std::move(session)); }
  // After the recorder aborted with `failed`, the sessions kept are listed and the failure is
  // still reported (IncompleteCleanup).
  Metadata::RecorderOutput cleanup() override {
    const std::exception_ptr aborted = abort_->cleanupFailure();
    try {
      return cleanupResult(parts_.cleanup(), aborted);
    } catch (const IncompleteCleanup& incomplete) {
      if (!aborted) throw;
      throw IncompleteCleanup(incomplete.output(), aborted);
    }
  }

 private:
  Parts parts_;
  std::shared_ptr<RecorderAbort> abort_;
};

// The older engine of a recorder whose one abort report is `abort`: `gapFiller` first on every
// sample (each sample alone by default), the older JSON array for orientation changes.
CaptureHelper::OlderVariant olderEngine(
    std::shared_ptr<RecorderAbort> abort,
    std::function<std::vector<platform::media::SampleBuffer>(const platform::media::SampleBuffer&)>
        gapFiller = &CaptureHelper::passAlone);

// The session-record steps: cleans the engine up, reads every file back and makes one record
// per readable file with `fill` adding the kind's own fields. The failure, when a session was
// lost, is that of the engine's completion or else of the first file that could not be read.
template <class Record>
std::pair<std::vector<Record>, std::exception_ptr> engineSessionRecords(
    CaptureHelper& helper, const platform::log::Logger& logger, const std::string& loggerSource,
    const std::function<void(Record&)>& fill) {
  CaptureHelper::CleanupResult completed = helper.cleanupKeepingCompleted();
  logger.debug("Returning Metadata from cleanup", {}, loggerSource);
  SessionFiles files = readSessionFiles(completed.outputs, logger, loggerSource);
  std::vector<Record> records;
  for (const auto& file : files.files) {
    Record record = sessionRecord<Record>(file);
    fill(record);
    records.push_back(std::move(record));
  }
  return {std::move(records), completed.failure ? completed.failure : files.failure};
}

// The recorder's entry of kind Entry from its records; IncompleteCleanup when `failure` is set.
template <class Entry, class Configuration, class Record>
Metadata::RecorderOutput engineEntry(const std::string& id, const Configuration& configuration,
                                     std::pair<std::vector<Record>, std::exception_ptr> records) {
  Entry entry;
  entry.id = id;
  entry.configuration = configuration;
  entry.sessions = std::move(records.first);
  return cleanupResult(Metadata::RecorderOutput(std::move(entry)), records.second);
}

}  // namespace strovel::compat
