// Conductor: the older build's conductor: drives its recorders through set-up, sessions and
// stop, and writes "metadata.json" once, at the stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Conductor/LatencyCriticalActivity.h>
#include <strovel/Conductor/SessionSteps.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/Session.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/Utilities/ReservedFile.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

// Beside strovel's conductor: record() only starts the session and pause() only ends it (no
// file is touched, no message sent, no recorder called); a stop that finds a session only
// prepared starts and ends it and keeps it, files and all, as a session of about no length;
// "metadata.json" has no "state" and lists the recorders in the order they were made; abort()
// tells whether it ran the stop.
//
// The room "metadata.json" needs is reserved on disk before the recorders are set up and grown
// before each session is prepared, as `largestMetadata` gives it for the sessions so far; the
// stop writes the file into that room, so that a disk that filled up while recording still
// takes it. Without `largestMetadata` nothing is reserved. A reservation that fails is logged
// and the recording goes on; the stop then needs the room on disk.
//
// A stop or an abort that finds the recording still getting ready (new to preparing) is not
// dropped: the stop is remembered (takeDeferredStop()) and an abort waits until the recorders
// are ready, then stops, so that a recording never ends without its "metadata.json".
//
// Threads: any member from any thread. The recorders' work runs without the conductor's lock,
// so other calls get in while one waits; the state checks decide which of them acts.
class Conductor : public DrivenConductor, public std::enable_shared_from_this<Conductor> {
 public:
  // The most bytes "metadata.json" can take with the given number of sessions.
  using MetadataBound = std::function<std::uint64_t(std::size_t sessions)>;

  static std::shared_ptr<Conductor> make(std::vector<std::shared_ptr<Recorder>> recorders,
                                         std::filesystem::path outputDirectory,
                                         platform::log::Logger logger, NDJSONWriter& stdOutWriter,
                                         MetadataBound largestMetadata = {});
  Conductor(const Conductor&) = delete;
  Conductor& operator=(const Conductor&) = delete;

  void setupRecorders() override;
  void prepare() override;
  void record() override;
  void pause() override;
  void stop() override;
  // False when the conductor was stopping or stopped already; true when it ran the stop,
  // also one that failed (the failure is logged and kept for abortRecording()).
  bool abort();
  AbortOutcome abortRecording() override;
  void broadcastRecordingStopped(const StrovelError& error) override;
  bool takeDeferredStop() override;

  State state() const override;
  const std::filesystem::path& outputDirectory() const override { return outputDirectory_; }

 private:
  Conductor(std::vector<std::shared_ptr<Recorder>> recorders, std::filesystem::path outputDirectory,
            platform::log::Logger logger, NDJSONWriter& stdOutWriter,
            MetadataBound largestMetadata);

  using LogLines = ConductorLogLines;
  void log(platform::log::LogLevel level, std::string_view message,
           const platform::log::Metadata& metadata = {}) const;
  void emit(const LogLines& lines) const;
  // REQUIRES: mutex_ held.
  void recordLocked(LogLines& lines);
  void pauseLocked(LogLines& lines);
  void setStateLocked(State state);
  void finishStop();
  // Grows the room of "metadata.json" to what `sessions` sessions can need; never throws.
  void reserveMetadataRoom(std::size_t sessions);
  void writeMetadataFile(const std::vector<Metadata::RecorderOutput>& outputs);
  platform::log::Metadata recordersCount() const;

  const std::vector<std::shared_ptr<Recorder>> recorders_;
  const std::filesystem::path outputDirectory_;
  const platform::log::Logger logger_;
  NDJSONWriter& stdOutWriter_;
  const MetadataBound largestMetadata_;
  // "metadata.json" and its room; written once, at the stop.
  ReservedFile metadataFile_;
  LatencyCriticalActivity activity_{platform::power::Activities::system()};

  mutable std::mutex mutex_;
  std::condition_variable stateChanged_;
  State state_ = State::new_;                       // guarded by mutex_
  bool deferredStop_ = false;                       // guarded by mutex_
  std::vector<std::shared_ptr<Session>> sessions_;  // guarded by mutex_
  std::shared_ptr<Session> currentSession_;         // guarded by mutex_
  std::exception_ptr abortStopFailure_;             // guarded by mutex_
};

}  // namespace strovel::compat
