// Conductor: owns the recorders of one recording and moves them in step through set-up,
// sessions and stop, keeping "metadata.json" and the standard-output announcements current.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <platform/concurrency/Task.h>
#include <platform/log/Logger.h>
#include <platform/power/Activities.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Conductor/LatencyCriticalActivity.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Conductor/SessionSteps.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/Session.h>
#include <strovel/Utilities/MetadataWriter.h>
#include <strovel/Utilities/NDJSONWriter.h>

namespace strovel {

// A state machine refuses every call that does not fit: setupRecorders() and prepare() throw
// a StrovelError (internalError), record(), pause(), stop() and abort() only log a warning.
// The typical life: setupRecorders(), prepare(), then per session record() and
// pause() + prepare(), and finally stop(). A stop that finds a session only prepared starts
// and stops it, then drops it and its files.
//
// Threads: every member may be called from any thread at any time. The recorders' work runs
// on tasks without the conductor's lock, so other calls get in while one waits for the
// recorders; the state checks decide which of them acts (a record() during prepare() finds
// "preparing" and is refused). Make it with make(): record() starts work that holds it.
//
//   auto conductor = Conductor::make(recorders, folder, logger, NDJSONWriter::stdOut());
//   conductor->setupRecorders();
//   conductor->prepare();       // "recordingPrepared" on standard output
//   conductor->record();        // "recordingResumed"
//   conductor->pause();
//   conductor->prepare();
//   conductor->stop();          // final "metadata.json"; the prepared session is dropped
class Conductor : public DrivenConductor, public std::enable_shared_from_this<Conductor> {
 public:
  using State = ConductorState;
  static std::string_view caseName(State state) { return strovel::caseName(state); }

  // `activities` keeps the machine awake from set-up to stop.
  static std::shared_ptr<Conductor> make(std::vector<std::shared_ptr<Recorder>> recorders,
                                         std::filesystem::path outputDirectory,
                                         platform::log::Logger logger, NDJSONWriter& stdOutWriter,
                                         std::shared_ptr<platform::power::Activities> activities =
                                             platform::power::Activities::system());

  Conductor(const Conductor&) = delete;
  Conductor& operator=(const Conductor&) = delete;

  // Sets up every recorder at once; the first failure cancels the others and is rethrown
  // (the state stays settingUp).
  void setupRecorders() override;
  // Makes the next Session and prepares every recorder for it; all of them finish, then the
  // first failure is rethrown (the state stays preparing). Then writes "recordingPrepared".
  void prepare() override;
  // Starts the prepared session now; the session list and "recordingResumed" follow on a
  // task of their own.
  void record() override;
  // Ends the running session, has every recorder complete it early and rewrites the session
  // list (also when the session was paused already). In any other state (nothing recorded yet,
  // the next session prepared or being prepared, the recording stopping) it only warns: no
  // recorder is asked to complete a session that never ran or that the stop is taking apart.
  void pause() override;
  // Ends the recording: cleans every recorder up, writes the final "metadata.json". Throws
  // the final write's failure, or "Stop recording encountered <n> errors during cleanup."
  // (state stays stopping). In a state with no session to stop it only warns; when that state
  // is part of getting ready (new to preparing) the request is remembered, see
  // takeDeferredStop().
  void stop() override;
  // Stops as far as the state allows; never throws. True when the conductor was already
  // stopping or stopped (the caller then does nothing more).
  bool abort();
  // Writes "recordingStoppedWithError" with `error`; throws the write's failure.
  void broadcastRecordingStopped(const StrovelError& error) override;

  // True once, when a stop() came while the recording was still getting ready. Whoever ends
  // the getting ready (set-up and the first prepare, or a later prepare) asks, and stops.
  bool takeDeferredStop() override;

  State state() const override;
  const std::filesystem::path& outputDirectory() const override { return outputDirectory_; }
  // abort(); a stop that fails in it is logged, not passed on.
  AbortOutcome abortRecording() override { return {.alreadyStopping = abort(), .stopFailure = {}}; }

 private:
  using LogLines = ConductorLogLines;

  Conductor(std::vector<std::shared_ptr<Recorder>> recorders, std::filesystem::path outputDirectory,
            platform::log::Logger logger, NDJSONWriter& stdOutWriter,
            std::shared_ptr<platform::power::Activities> activities);

  void log(platform::log::LogLevel level, std::string_view message,
           const platform::log::Metadata& metadata = {}) const;
  ConductorLog logFunction() const;
  void emit(const LogLines& lines) const;
  // REQUIRES: mutex_ held. Return the session whose updates are to be announced, if any.
  std::shared_ptr<Session> recordLocked(LogLines& lines);
  void pauseWithoutUpdatingMetadataLocked(LogLines& lines);
  enum class StopStart { alreadyStopping, notPaused, proceed };
  // REQUIRES: mutex_ held. The part of stop() that must not be interleaved with other calls:
  // starts a prepared session, stops a running one, and moves to stopping when it can.
  StopStart beginStopLocked(bool forAbort, LogLines& lines, std::shared_ptr<Session>& started);
  // The part of stop() after the sessions were stopped; `entry` is the state stop() met.
  void finishStop(State entry);

  void announceResumed(const std::shared_ptr<Session>& session);
  // Waits for the announcements under way to be written.
  void awaitAnnouncements();
  // Hands the metadata writer the session list as it is now (written soon after, on the
  // writer's thread); `dropUnstarted` leaves out sessions that were prepared but never started.
  void writeSessionList(bool dropUnstarted);
  std::vector<Metadata::RecordingSession> sessionsMetadata() const;
  void removeLastSession(std::vector<Metadata::RecordingSession>& sessions,
                         std::vector<Metadata::RecorderOutput>& outputs) const;
  UpdateMetadata updateCallback(const std::shared_ptr<Recorder>& recorder) const;
  platform::log::Metadata recordersCount() const;

  const std::vector<std::shared_ptr<Recorder>> recorders_;
  const std::filesystem::path outputDirectory_;
  const platform::log::Logger logger_;
  const std::shared_ptr<MetadataWriter> metadataWriter_;
  NDJSONWriter& stdOutWriter_;
  LatencyCriticalActivity activity_;

  mutable std::mutex mutex_;
  State state_ = State::new_;                       // guarded by mutex_
  bool deferredStop_ = false;                       // guarded by mutex_
  std::vector<std::shared_ptr<Session>> sessions_;  // guarded by mutex_
  std::shared_ptr<Session> currentSession_;         // guarded by mutex_
  // The session list updates and "recordingResumed" announcements under way.
  std::vector<platform::concurrency::Task<void>> announcements_;  // guarded by mutex_
  // The pauses whose early completion is running on the recorders; a stop cleans the recorders
  // up only once there are none.
  int earlyCompletions_ = 0;  // guarded by mutex_
  std::condition_variable earlyCompletionsEnded_;

  // Held while a session list is taken and handed to the writer, so that lists reach the
  // writer in the order they were taken. Lock order: this, then the metadata writer's own lock;
  // never together with mutex_.
  std::mutex sessionListMutex_;
};

}  // namespace strovel
