/*
 * Takes a group of recorders through setup, prepare, record, pause and stop, and tells of the
 * progress in the log, in a metadata file and in messages on standard output. The usual order is
 * setupRecorders(), prepare(), record(), pause(), then prepare() again for another session or
 * stop(). state_, guarded by mutex_, decides whether a call may go on. Log lines that arise under
 * that lock are gathered in a list and written once it is released, and recorder calls, file
 * writes and waits for tasks also run without it. Stopping waits for pending announcements and
 * early completions before it cleans up the recorders.
 */
#include <strovel/Conductor/Conductor.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <platform/concurrency/Task.h>
#include <platform/json/Writer.h>
#include <strovel/Conductor/ConcurrentForEach.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/ClockBases.h>
#include <strovel/Output/Message.h>
#include <strovel/Utilities/ConcurrentMap.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

using Level = platform::log::LogLevel;
using LogMetadata = platform::log::Metadata;
using platform::log::MetadataValue;

namespace {

std::string number(double value) { return platform::json::formatDouble(value); }
std::string number(std::size_t value) { return std::to_string(value); }

// A name from a session record that may be removed from the recording folder: one plain
// component, never a path that leads elsewhere.
bool isPlainFileName(const std::string& name) {
  // An empty name or "." would resolve to the recording folder itself and ".." to its parent, and
  // remove_all() would then take the whole folder. A NUL would end the path early in a system
  // call, so the file reached would not be the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The segment files an HLS playlist "<stem>.m3u8" in `folder` was written with:
// "<stem>-NNNN.mp4" (its initialization segment) and "<stem>-NNNN.m4s", NNNN a counter of at
// least four digits. None for a name that is not a playlist.
std::vector<std::string> segmentFileNames(const std::filesystem::path& folder,
                                          const std::string& playlist) {
  constexpr std::string_view kPlaylist = ".m3u8";
  constexpr std::size_t kCounterDigits = 4;
  std::vector<std::string> segments;
  // A bare ".m3u8" has no stem and counts as no playlist.
  if (playlist.size() <= kPlaylist.size() || !playlist.ends_with(kPlaylist)) return segments;
  const std::string prefix = playlist.substr(0, playlist.size() - kPlaylist.size()) + "-";
  std::error_code error;
  // A folder that cannot be opened gives the end iterator, so the result is an empty list and not
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::size_t dot = name.rfind('.');
    // With the prefix "cam-" the dot must stand at index 8 or later: "cam-0001.m4s" passes,
    // "cam-001.m4s" with its dot at 7 does not. A longer counter such as "cam-10000.m4s" passes
    // too.
    if (dot == std::string::npos || dot < prefix.size() + kCounterDigits) continue;
    const std::string_view extension = std::string_view(name).substr(dot);
    if (extension != ".mp4" && extension != ".m4s") continue;
    const std::string_view counter =
        std::string_view(name).substr(prefix.size(), dot - prefix.size());
    // Digits alone may stand between prefix and dot. This keeps "cam.m3u8" from claiming
    // "cam-screen-0001.m4s", which goes with "cam-screen.m3u8".
    if (counter.find_first_not_of("0123456789") != std::string_view::npos) continue;
    segments.push_back(name);
  }
  // Directory order is unspecified; sorting makes the order of deletion and of its log lines
  // repeatable.
  std::sort(segments.begin(), segments.end());
  return segments;
}

}  // namespace

// The switch has no default label, so a compiler can warn about a state added without a name. The
// final return serves a value outside the enumeration.
std::string_view caseName(ConductorState state) {
  using State = ConductorState;
  switch (state) {
    case State::new_:
      return "new";
    case State::settingUp:
      return "settingUp";
    case State::setupCompleted:
      return "setupCompleted";
    case State::preparing:
      return "preparing";
    case State::preparedToRecord:
      return "preparedToRecord";
    case State::recording:
      return "recording";
    case State::paused:
      return "paused";
    case State::stopping:
      return "stopping";
    case State::stopped:
      return "stopped";
  }
  return "unknown";
}

// Tells the states in which beginStopLocked() defers a stop instead of dropping it. preparing is
// entered from paused as well, so this can become true again between two sessions.
bool isGettingReady(ConductorState state) {
  return state == ConductorState::new_ || state == ConductorState::settingUp ||
         state == ConductorState::setupCompleted || state == ConductorState::preparing;
}

// The conductor has to be owned by a shared_ptr: announceResumed() calls shared_from_this(), which
// throws for an object that has no such owner.
std::shared_ptr<Conductor> Conductor::make(
    std::vector<std::shared_ptr<Recorder>> recorders, std::filesystem::path outputDirectory,
    platform::log::Logger logger, NDJSONWriter& stdOutWriter,
    std::shared_ptr<platform::power::Activities> activities) {
  return std::shared_ptr<Conductor>(new Conductor(std::move(recorders), std::move(outputDirectory),
                                                  std::move(logger), stdOutWriter,
                                                  std::move(activities)));
}

// metadataWriter_ is built from the members outputDirectory_ and logger_, as the parameters have
// been moved from by then; both members must therefore be declared before it. The first
// currentSession_ is a placeholder that keeps the pointer from being null. It is not in sessions_,
// so it does not reach the metadata.
Conductor::Conductor(std::vector<std::shared_ptr<Recorder>> recorders,
                     std::filesystem::path outputDirectory, platform::log::Logger logger,
                     NDJSONWriter& stdOutWriter,
                     std::shared_ptr<platform::power::Activities> activities)
    : recorders_(std::move(recorders)),
      outputDirectory_(std::move(outputDirectory)),
      logger_(std::move(logger)),
      metadataWriter_(std::make_shared<MetadataWriter>(outputDirectory_, logger_)),
      stdOutWriter_(stdOutWriter),
      activity_(std::move(activities)),
      currentSession_(
          std::make_shared<Session>(Session::distantFuture(), Session::distantFuture())) {}

// Callers release mutex_ first, then write the gathered lines here in the order they arose.
void Conductor::emit(const LogLines& lines) const {
  for (const auto& line : lines) log(line.level, line.message, line.metadata);
}

void Conductor::log(Level level, std::string_view message, const LogMetadata& metadata) const {
  logger_.log(level, message, metadata, "Conductor");
}

// The returned function holds a plain pointer to this conductor and does not keep it alive, so it
// must not be called after the conductor is gone.
ConductorLog Conductor::logFunction() const {
  return [this](Level level, std::string_view message, const LogMetadata& metadata) {
    log(level, message, metadata);
  };
}

LogMetadata Conductor::recordersCount() const { return {{"recorders", number(recorders_.size())}}; }

Conductor::State Conductor::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Reads and clears the flag under one lock, so a deferred stop is handed out once even when two
// threads ask.
bool Conductor::takeDeferredStop() {
  std::lock_guard lock(mutex_);
  return std::exchange(deferredStop_, false);
}

// Works once per conductor, because no step leads back to new_. If an exception leaves the
// recorder setup, the state stays settingUp and prepare() refuses to run.
void Conductor::setupRecorders() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::new_) {
      throw StrovelError::internal("To setup recorders state must be .new, state=" +
                                   std::string(caseName(state_)));
    }
    // Set before the lock is released, so that a second call during the slow setup is refused and
    // a stop() in that time is deferred.
    state_ = State::settingUp;
  }
  log(Level::debug, "Starting recording.");
  activity_.begin(logFunction());
  log(Level::debug, "Setting up all recorders.", recordersCount());
  concurrentForEach(recorders_, [](const std::shared_ptr<Recorder>& r) { r->setup(); });
  log(Level::notice, "Did setup all recorders.", recordersCount());
  std::lock_guard lock(mutex_);
  state_ = State::setupCompleted;
}

UpdateMetadata Conductor::updateCallback(const std::shared_ptr<Recorder>& recorder) const {
  // The writer takes the output and returns at once: a later output of the same recorder
  // replaces one that still waits to be written.
  std::weak_ptr<Recorder> weakRecorder = recorder;
  // The recorder is held weakly because it receives this callback itself: a strong pointer would
  // form an ownership cycle if it kept the callback. An output that arrives after the recorder is
  // gone is dropped.
  return [writer = metadataWriter_, weakRecorder](const Metadata::RecorderOutput& output) {
    auto recorder = weakRecorder.lock();
    if (!recorder) return;
    writer->post(output, recorder->id());
  };
}

// Opens a new session, both for the first recording and after a pause. The session joins sessions_
// here, before it has started, so a list read in the meantime can hold an entry that never ran.
void Conductor::prepare() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::setupCompleted && state_ != State::paused) {
      throw StrovelError::internal("To prepare state must be .setupCompleted or .paused, state=" +
                                   std::string(caseName(state_)));
    }
    state_ = State::preparing;
    // Both bounds are equal until the session starts, which gives it a length of 0;
    // writeSessionList(true) uses that to leave it out.
    session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
    currentSession_ = session;
    sessions_.push_back(session);
  }
  log(Level::debug, "Calling prepare on all recorders for session.", recordersCount());

  // Every recorder finishes its preparation, also after another one failed; the first failure
  // to happen is the one passed on.
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::vector<platform::concurrency::Task<void>> tasks;
  tasks.reserve(recorders_.size());
  for (const auto& recorder : recorders_) {
    tasks.push_back(platform::concurrency::startTask(
        [&, recorder, callback = updateCallback(recorder)] {
          try {
            recorder->prepare(session, callback);
          } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
          }
        },
        "prepare"));
  }
  // The tasks refer to session, failure and failureMutex on this stack frame, so all of them must
  // end before the function returns or rethrows.
  for (auto& task : tasks) task.wait();
  // After a failure the state stays preparing: record() and another prepare() are refused, and a
  // stop() is only deferred.
  if (failure) std::rethrow_exception(failure);

  log(Level::notice, "Called prepare recorders for session.", recordersCount());
  {
    // The state changes before the message goes out, because the application may answer
    // "recordingPrepared" with a record request at once, and recordStep() accepts that only in
    // preparedToRecord.
    std::lock_guard lock(mutex_);
    state_ = State::preparedToRecord;
  }
  // The last session's "recordingResumed" goes out before this one's "recordingPrepared", so
  // that standard output tells the sessions in the order they happened.
  awaitAnnouncements();
  log(Level::debug, "Broadcasting over stdout that all recorders are prepared.", recordersCount());
  stdOutWriter_.write(Message::RecordingPrepared{.pid = static_cast<std::int32_t>(::getpid())});
  log(Level::notice, "Broadcasted over stdout that all recorders are prepared.", recordersCount());
}

// Needs mutex_ held. Returns the session only when this call started it, and null otherwise. The
// caller passes a returned session to announceResumed() after it has released the lock.
std::shared_ptr<Session> Conductor::recordLocked(LogLines& lines) {
  return recordStep(state_, *currentSession_, lines) ? currentSession_ : nullptr;
}

void Conductor::record() {
  LogLines lines;
  std::shared_ptr<Session> started;
  {
    std::lock_guard lock(mutex_);
    started = recordLocked(lines);
  }
  emit(lines);
  if (started) announceResumed(started);
}

// Leaves the file update and the message to a task, so record() does not wait for the disk. The
// task owns a shared_ptr to the conductor and so keeps it alive, and its place in announcements_
// lets prepare() and finishStop() wait for it.
void Conductor::announceResumed(const std::shared_ptr<Session>& session) {
  log(Level::debug, "Start async updates for recording.");
  auto task = platform::concurrency::startDetachedTask(
      [self = shared_from_this(), session] {
        self->log(Level::debug, "Update metadata file.");
        // On disk before the application hears of the session.
        self->writeSessionList(false);
        self->metadataWriter_->flush();
        self->log(Level::notice, "Updated metadata file.");
        self->log(Level::debug, "Broadcasting over stdout that session started.",
                  self->recordersCount());
        // A message that cannot be sent is logged, and the recording goes on.
        try {
          const ClockBases& clocks = ClockBases::process();
          // Both times in the message come from this one uptime value, so they name the same
          // instant on two clocks.
          double from = session->recordFrom();
          self->stdOutWriter_.write(
              Message::RecordingResumed{.unixStartMs = clocks.unixMs(from),
                                        .processTimeStartMs = clocks.processTimeMs(from)});
          self->log(Level::notice, "Broadcasted over stdout that sessions started.",
                    self->recordersCount());
        } catch (...) {
          self->log(Level::error, "Failed to broadcast over stdout that session started.",
                    {{"error", Globals::describe(std::current_exception())}});
        }
      },
      "recording-resumed");
  {
    std::lock_guard lock(mutex_);
    std::erase_if(announcements_, [](const auto& t) { return t.isFinished(); });
    announcements_.push_back(std::move(task));
  }
  log(Level::notice, "Started async updates for recording.");
}

// Takes the list out under the lock but waits without it: an announcement locks mutex_ itself in
// sessionsMetadata(), so waiting with the lock held would deadlock. A task added after the swap is
// left for the next call.
void Conductor::awaitAnnouncements() {
  std::vector<platform::concurrency::Task<void>> announcements;
  {
    std::lock_guard lock(mutex_);
    announcements.swap(announcements_);
  }
  for (const auto& task : announcements) task.wait();
}

// Needs mutex_ held. The result of pauseStep() is dropped because callers go by state_, which
// becomes paused even when the session had already ended.
void Conductor::pauseWithoutUpdatingMetadataLocked(LogLines& lines) {
  pauseStep(state_, *currentSession_, lines);
}

// Ends the running session and lets the recorders complete their metadata early. A repeated call
// finds the state still paused, so it logs a warning and runs the completion again.
void Conductor::pause() {
  LogLines lines;
  bool sessionEnded;
  {
    std::lock_guard lock(mutex_);
    pauseWithoutUpdatingMetadataLocked(lines);
    // Only a session that ran has anything to complete; in every other state the current
    // session never started, or the recorders are being cleaned up.
    sessionEnded = state_ == State::paused;
    // Counted under the same lock that saw paused, so a stop() that takes the lock next finds the
    // count raised and waits.
    if (sessionEnded) ++earlyCompletions_;
  }
  emit(lines);
  if (!sessionEnded) {
    log(Level::debug, "No session has ended, no early completion.",
        {{"state", std::string(caseName(state()))}});
    return;
  }
  // Lowers the count on every way out. If a recorder or the writer threw and the count stayed up,
  // finishStop() would wait forever.
  struct EndEarlyCompletion {
    Conductor& conductor;
    ~EndEarlyCompletion() {
      std::lock_guard lock(conductor.mutex_);
      --conductor.earlyCompletions_;
      // Notifying with the lock held keeps the waiting stop from going on before notify_all() has
      // returned.
      conductor.earlyCompletionsEnded_.notify_all();
    }
  } endEarlyCompletion{*this};
  log(Level::debug, "Updating metadata and invoking early completion.");
  concurrentForEach(recorders_, [](const std::shared_ptr<Recorder>& r) {
    r->sessionEndedInvokeMetadataUpdate();
  });
  writeSessionList(true);
  metadataWriter_->flush();
  log(Level::debug, "Metadata update and early completion finished.");
}

// sessionListMutex_ spans both reading and posting the list. Otherwise one thread could read,
// another read and post a newer list, and the first then replace it with the older one. The order
// of locks is sessionListMutex_ first, mutex_ inside it.
void Conductor::writeSessionList(bool dropUnstarted) {
  std::lock_guard lock(sessionListMutex_);
  auto sessions = sessionsMetadata();
  if (dropUnstarted) {
    // An entry without a duration is kept, since its session is still running.
    std::erase_if(sessions, [](const Metadata::RecordingSession& s) {
      return s.durationMs && *s.durationMs == 0;
    });
  }
  metadataWriter_->post(std::move(sessions));
}

// Locks mutex_ itself, so it must be called without it. Only the pointers are copied under the
// lock; the bounds are read from the shared sessions afterwards.
std::vector<Metadata::RecordingSession> Conductor::sessionsMetadata() const {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions = sessions_;
  }
  std::vector<Metadata::RecordingSession> out;
  out.reserve(sessions.size());
  for (const auto& session : sessions) {
    double from = session->recordFrom(), until = session->recordUntil();
    // A NaN bound is logged and the entry still made, so the list keeps one entry per session.
    // removeLastSession() compares record counts against that number.
    if (std::isnan(from) || std::isnan(until)) {
      log(Level::error,
          "Recorder was not properly started and/or stopped, will produce invalid metadata file.",
          {{"recordFrom", number(from)}, {"recordUntil", number(until)}});
    }
    double now = ClockBases::uptimeNow();
    // A session that spans the present has no real end yet, so its duration stays open. Bounds of
    // 100.0 and 160.5 read at uptime 200 give a duration of 60.5.
    if (session->contains(now)) {
      out.push_back(Metadata::SessionTiming::make(from, std::nullopt));
    } else {
      out.push_back(Metadata::SessionTiming::make(from, until - from));
    }
  }
  return out;
}

// Needs mutex_ held. One call can lead from preparedToRecord through recording and paused to
// stopping. On proceed the caller must run finishStop(), which alone leads on to stopped; a
// session returned in started still has to be announced.
Conductor::StopStart Conductor::beginStopLocked(bool forAbort, LogLines& lines,
                                                std::shared_ptr<Session>& started) {
  // A plain stop() in these states goes on to the check for paused instead, and ends there with a
  // warning and notPaused.
  if (forAbort && (state_ == State::stopping || state_ == State::stopped)) {
    lines.push_back({Level::warning,
                     "Cannot abort while state is .stopping or .stopped",
                     {{"state", std::string(caseName(state_))}}});
    return StopStart::alreadyStopping;
  }
  if (state_ == State::preparedToRecord) {
    lines.push_back({Level::warning,
                     "Mark last session to be deleted, because it was only prepared, not started.",
                     {}});
    lines.push_back({Level::warning, "Starting the recording to be able to stop.", {}});
    // This session lasts only an instant. finishStop() takes it out again, going by the state the
    // stop began in.
    started = recordLocked(lines);
  }
  if (state_ == State::recording) {
    lines.push_back({Level::warning, "Pausing the recording to be able to stop.", {}});
    pauseWithoutUpdatingMetadataLocked(lines);
  }
  if (state_ != State::paused) {
    lines.push_back({Level::warning,
                     "To stop state must be .paused.",
                     {{"state", std::string(caseName(state_))}}});
    if (isGettingReady(state_)) {
      // Dropping the request would leave the recording running with nobody to end it: the
      // application has sent its one stop already.
      deferredStop_ = true;
      lines.push_back({Level::notice,
                       "Stop deferred until the recorders are prepared.",
                       {{"state", std::string(caseName(state_))}}});
    }
    return StopStart::notPaused;
  }
  // Set under the lock, so of several concurrent stop() and abort() calls only one gets proceed
  // and cleans up.
  state_ = State::stopping;
  return StopStart::proceed;
}

void Conductor::stop() {
  LogLines lines;
  std::shared_ptr<Session> started;
  State entry;
  StopStart start;
  {
    std::lock_guard lock(mutex_);
    // Read before beginStopLocked() changes it: afterwards nothing else tells that the last
    // session was started only to be stopped.
    entry = state_;
    start = beginStopLocked(false, lines, started);
  }
  emit(lines);
  if (started) announceResumed(started);
  if (start == StopStart::proceed) finishStop(entry);
}

// Returns true when a stop was already under way or done, and false otherwise, also when the stop
// was deferred or finishStop() failed. An error from finishStop() is logged here, whereas stop()
// passes it on.
bool Conductor::abort() {
  log(Level::debug, "Aborting recording.", {{"state", std::string(caseName(state()))}});
  LogLines lines;
  std::shared_ptr<Session> started;
  State entry;
  StopStart start;
  {
    std::lock_guard lock(mutex_);
    entry = state_;
    start = beginStopLocked(true, lines, started);
  }
  emit(lines);
  if (start == StopStart::alreadyStopping) return true;
  if (started) announceResumed(started);
  if (start == StopStart::proceed) {
    try {
      finishStop(entry);
    } catch (...) {
      log(Level::critical, "Failed to stop recording due to another error.",
          {{"error", Globals::describe(std::current_exception())}});
    }
  }
  log(Level::notice, "Recoding aborted.");
  return false;
}

// Runs after beginStopLocked() has set stopping and with mutex_ free, as the announcements and
// completions it waits for need that lock.
void Conductor::finishStop(State entry) {
  // A session's announcement goes out before the recording's end, also for the session a
  // stop starts itself: the process may end as soon as stop() returns.
  awaitAnnouncements();
  {
    // A pause's early completion may still be at work on the recorders: clean-up takes them
    // apart only after it.
    std::unique_lock lock(mutex_);
    // The wait gives up the lock while it sleeps, so the guard in pause() can lower the count. No
    // new completion can be added, because pause() counts one only while the state is paused.
    earlyCompletionsEnded_.wait(lock, [this] { return earlyCompletions_ == 0; });
  }

  log(Level::debug, "Stopping recording.");
  log(Level::debug, "Cleaning up recorders.", recordersCount());

  using Result = std::variant<Metadata::RecorderOutput, std::exception_ptr>;
  // Each recorder yields either its output or its error, so one failed clean-up does not cost the
  // outputs of the others.
  std::vector<Result> results =
      concurrentMap(recorders_, [this](const std::shared_ptr<Recorder>& recorder) -> Result {
        try {
          return recorder->cleanup();
        } catch (...) {
          auto error = std::current_exception();
          log(Level::error,
              "Recorder " + std::string(recorder->typeName()) + " failed to finalize.",
              {{"recorderId", recorder->id()}, {"error", Globals::describe(error)}});
          return error;
        }
      });
  std::vector<Metadata::RecorderOutput> outputs;
  std::vector<std::exception_ptr> errors;
  for (auto& result : results) {
    if (auto* output = std::get_if<Metadata::RecorderOutput>(&result)) {
      outputs.push_back(std::move(*output));
    } else {
      errors.push_back(std::get<std::exception_ptr>(result));
    }
  }
  std::size_t sessionsCount;
  {
    std::lock_guard lock(mutex_);
    sessionsCount = sessions_.size();
  }
  log(errors.empty() ? Level::notice : Level::warning, "Finalized recorders.",
      {{"recorders", number(recorders_.size())},
       {"sessionsCount", number(sessionsCount)},
       {"metadataCount", number(outputs.size())},
       {"errors", number(errors.size())}});

  std::vector<Metadata::RecordingSession> sessions;
  {
    // Same order of locks as in writeSessionList().
    std::lock_guard lock(sessionListMutex_);
    sessions = sessionsMetadata();
  }
  if (entry == State::preparedToRecord) removeLastSession(sessions, outputs);

  LogMetadata metadataCount{{"metadataCount", number(outputs.size())}};
  log(Level::debug, "Writing metadata file.", metadataCount);
  metadataWriter_->writeFinalMetadata(sessions, outputs);
  log(Level::notice, "Metadata file written.", metadataCount);

  // Throws when a recorder failed, by which time the metadata file has been written. The state
  // then stays stopping, and a later abort() returns true without a second clean-up.
  finishStopReport(logFunction(), activity_.take(), recorders_.size(), outputs.size(), errors);
  MetadataValue::List descriptions;
  {
    std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) descriptions.emplace_back(session->debugDescription());
    state_ = State::stopped;
  }
  log(Level::notice, "Stopped recording.", {{"sessions", descriptions}});
}

// Works in three steps: take the last record out of the outputs and note its file names, add the
// segments of its playlists, then delete the files. A file that cannot be deleted is logged and
// the rest still go.
void Conductor::removeLastSession(std::vector<Metadata::RecordingSession>& sessions,
                                  std::vector<Metadata::RecorderOutput>& outputs) const {
  log(Level::debug, "Removing last session from metadata.",
      {{"recordingSessions.count", number(sessions.size())}});
  if (sessions.empty()) return;
  // Taken before sessions.pop_back(), because the outputs still count the last session.
  const std::size_t count = sessions.size();

  // Only an output that holds a record for every session, the last one included, gives that
  // record up; one that has fewer records never took part in the last session, and its last
  // record (with its files) belongs to an earlier session that was really recorded. The names
  // of the records that stay are kept apart: no file they name is ever removed.
  std::vector<std::string> names;
  std::set<std::string> kept;
  using Names = std::vector<std::string>;
  auto takeLast = [&](auto& records, auto&& addNames) {
    // With 3 sessions, an output with 3 records gives up its third, while one with 2 records keeps
    // both and their names go into kept.
    if (records.size() == count) {
      addNames(records.back(), names);
      records.pop_back();
    }
    for (const auto& record : records) {
      Names staying;
      addNames(record, staying);
      kept.insert(staying.begin(), staying.end());
    }
  };
  auto outputAndChanges = [](const auto& record, Names& into) {
    into.push_back(record.outputFilename);
    if (record.changesFilename) into.push_back(*record.changesFilename);
  };
  auto outputOnly = [](const auto& record, Names& into) { into.push_back(record.outputFilename); };
  for (auto& output : outputs) {
    std::visit(
        [&](auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, Metadata::Cursor>) {
            // The cursor recorder keeps no session records.
          } else if constexpr (std::is_same_v<T, Metadata::Input>) {
            takeLast(payload.sessions, [](const Metadata::InputSession& record, Names& into) {
              into.push_back(record.mouseMovesFilename);
              into.push_back(record.mouseClicksFilename);
              into.push_back(record.keyStrokesFilename);
            });
          } else if constexpr (std::is_same_v<T, Metadata::Focus> ||
                               std::is_same_v<T, Metadata::Microphone> ||
                               std::is_same_v<T, Metadata::SystemAudio>) {
            takeLast(payload.sessions, outputOnly);
          } else if constexpr (std::is_same_v<T, Metadata::ExternalDevice>) {
            // The two lists are compared with the count separately, so one may give up its last
            // record while the other keeps all of its own.
            takeLast(payload.sessions, outputAndChanges);
            takeLast(payload.audioSessions, outputOnly);
          } else {
            // Reached by every payload type not named above. Such a type needs records with
            // outputFilename and changesFilename, or this does not compile.
            takeLast(payload.sessions, outputAndChanges);
          }
        },
        output.payload());
  }
  sessions.pop_back();

  // A playlist's segments go with it: nothing else names them once the playlist is gone.
  const std::size_t named = names.size();
  for (std::size_t i = 0; i < named; ++i) {
    if (!isPlainFileName(names[i])) continue;
    for (auto& segment : segmentFileNames(outputDirectory_, names[i])) {
      if (!kept.contains(segment)) names.push_back(std::move(segment));
    }
  }

  for (const auto& name : names) {
    // An absolute name would replace the folder in this join, so the path serves only for the log
    // until the name has passed the check below.
    std::filesystem::path url = outputDirectory_ / name;
    if (!isPlainFileName(name)) {
      log(Level::error, "Failed to delete last session file.",
          {{"url", url.string()}, {"error", "not a file name in the recording folder"}});
      continue;
    }
    if (kept.contains(name)) {
      log(Level::error, "Failed to delete last session file.",
          {{"url", url.string()}, {"error", "the file belongs to a session that stays"}});
      continue;
    }
    log(Level::debug, "Delete last session file.", {{"url", url.string()}});
    std::error_code error;
    // A name with no file behind it is no error here: remove_all() removes nothing and leaves
    // error clear.
    std::filesystem::remove_all(url, error);
    if (error) {
      log(Level::error, "Failed to delete last session file.",
          {{"url", url.string()}, {"error", error.message()}});
    }
  }
  log(Level::notice, "Removed last session from metadata.",
      {{"recordingSessions.count", number(sessions.size())}});
}

// Only sends the message; state_ and the recorders stay as they are, so stopping is up to the
// caller.
void Conductor::broadcastRecordingStopped(const StrovelError& error) {
  log(Level::debug, "Broadcasting over stdout that recording stopped.",
      {{"error", error.description()}});
  stdOutWriter_.write(Message::RecordingStoppedWithError{.error = error});
  log(Level::notice, "Broadcasted over stdout that recording stopped.",
      {{"error", error.description()}});
}

}  // namespace strovel
