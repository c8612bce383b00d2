/*
 * Moves a list of recorders through a guarded state machine: set-up, then rounds of prepare,
 * record and pause, then a stop that cleans up and writes the metadata. The long steps check and
 * change state_ under mutex_, release it for the recorders' work and take it again to publish the
 * next state. The in-between states therefore keep a second caller out of a step that is still
 * running. prepare() makes one Session and gives it to the recorders and to sessions_; recording
 * and pausing act on that same object, and the stop reads its times.
 */
#include <strovel/compat/Conductor.h>

#include <unistd.h>

#include <cmath>
#include <optional>
#include <utility>

#include <platform/json/Writer.h>
#include <strovel/Conductor/ConcurrentForEach.h>
#include <strovel/Output/ClockBases.h>
#include <strovel/Output/Message.h>
#include <strovel/Output/ProgramVersion.h>
#include <strovel/Utilities/ConcurrentMap.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/MetadataWriter.h>
#include <strovel/compat/IncompleteCleanup.h>

namespace strovel::compat {

using Level = platform::log::LogLevel;
using LogMetadata = platform::log::Metadata;

namespace {

std::string number(double value) { return platform::json::formatDouble(value); }
std::string number(std::size_t value) { return std::to_string(value); }
std::string stateText(ConductorState state) { return std::string(caseName(state)); }

}  // namespace

std::shared_ptr<Conductor> Conductor::make(std::vector<std::shared_ptr<Recorder>> recorders,
                                           std::filesystem::path outputDirectory,
                                           platform::log::Logger logger, NDJSONWriter& stdOutWriter,
                                           MetadataBound largestMetadata) {
  // Plain new, because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<Conductor>(new Conductor(std::move(recorders), std::move(outputDirectory),
                                                  std::move(logger), stdOutWriter,
                                                  std::move(largestMetadata)));
}

// metadataFile_ is built from the member outputDirectory_, as the parameter has been moved from by
// then; the member must stay declared before it. currentSession_ starts as a placeholder so that
// recordLocked() and pauseLocked() can dereference it before the first prepare(). The placeholder
// is not in sessions_, so it never reaches the metadata.
Conductor::Conductor(std::vector<std::shared_ptr<Recorder>> recorders,
                     std::filesystem::path outputDirectory, platform::log::Logger logger,
                     NDJSONWriter& stdOutWriter, MetadataBound largestMetadata)
    : recorders_(std::move(recorders)),
      outputDirectory_(std::move(outputDirectory)),
      logger_(std::move(logger)),
      stdOutWriter_(stdOutWriter),
      largestMetadata_(std::move(largestMetadata)),
      metadataFile_(outputDirectory_ / "metadata.json"),
      currentSession_(
          std::make_shared<Session>(Session::distantFuture(), Session::distantFuture())) {}

void Conductor::log(Level level, std::string_view message, const LogMetadata& metadata) const {
  logger_.log(level, message, metadata, "Conductor");
}

// Call it after releasing mutex_: the steps collect their lines under the lock and write them
// here, so that slow logging holds up no other caller.
void Conductor::emit(const LogLines& lines) const {
  for (const auto& line : lines) log(line.level, line.message, line.metadata);
}

LogMetadata Conductor::recordersCount() const { return {{"recorders", number(recorders_.size())}}; }

// The answer may be out of date once the lock is released, so a step that depends on the state has
// to check state_ again under its own lock.
ConductorState Conductor::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The notification wakes abortRecording(), which sleeps until set-up or preparing is over.
void Conductor::setStateLocked(State state) {
  state_ = state;
  stateChanged_.notify_all();
}

// Reads and clears under one lock, so a remembered stop is handed out once: the first caller gets
// true, the next false until another stop is deferred.
bool Conductor::takeDeferredStop() {
  std::lock_guard lock(mutex_);
  return std::exchange(deferredStop_, false);
}

void Conductor::setupRecorders() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::new_) {
      throw StrovelError::internal("To setup recorders state must be .new, state=" +
                                   stateText(state_));
    }
    // Published before the lock is released, so a second call fails the check above and cannot set
    // up the recorders twice.
    setStateLocked(State::settingUp);
  }
  log(Level::debug, "Starting recording.");
  activity_.begin([this](Level level, std::string_view message, const LogMetadata& metadata) {
    log(level, message, metadata);
  });
  // If this succeeds, the first prepare(), which also asks for one session, finds enough room and
  // returns early.
  reserveMetadataRoom(1);
  log(Level::debug, "Setting up all recorders.", recordersCount());
  concurrentForEach(recorders_, [](const std::shared_ptr<Recorder>& r) { r->setup(); });
  log(Level::notice, "Did setup all recorders.", recordersCount());
  std::lock_guard lock(mutex_);
  setStateLocked(State::setupCompleted);
}

void Conductor::prepare() {
  std::shared_ptr<Session> session;
  std::size_t sessionCount = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::setupCompleted && state_ != State::paused) {
      throw StrovelError::internal("To prepare state must be .setupCompleted or .paused, state=" +
                                   stateText(state_));
    }
    setStateLocked(State::preparing);
    session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
    currentSession_ = session;
    // Added before the count is taken, so the room covers the new session too: the third prepare()
    // reserves for 3.
    sessions_.push_back(session);
    sessionCount = sessions_.size();
  }
  // Before any recorder writes a file of the new session.
  reserveMetadataRoom(sessionCount);
  log(Level::debug, "Calling prepare on all recorders for session.", recordersCount());
  concurrentForEach(recorders_, [&](const std::shared_ptr<Recorder>& r) { r->prepare(session); });
  log(Level::notice, "Called prepare recorders for session.", recordersCount());
  {
    std::lock_guard lock(mutex_);
    // Set before the message goes out: a reader that answers it at once with a stop must find
    // preparedToRecord, not preparing, where the stop would only be deferred.
    setStateLocked(State::preparedToRecord);
  }
  log(Level::debug, "Broadcasting over stdout that all recorders are prepared.", recordersCount());
  stdOutWriter_.write(Message::RecordingPrepared{.pid = static_cast<std::int32_t>(::getpid())});
  log(Level::notice, "Broadcasted over stdout that all recorders are prepared.", recordersCount());
}

void Conductor::recordLocked(LogLines& lines) { recordStep(state_, *currentSession_, lines); }

void Conductor::record() {
  LogLines lines;
  {
    std::lock_guard lock(mutex_);
    recordLocked(lines);
  }
  emit(lines);
}

void Conductor::pauseLocked(LogLines& lines) { pauseStep(state_, *currentSession_, lines); }

void Conductor::pause() {
  LogLines lines;
  {
    std::lock_guard lock(mutex_);
    pauseLocked(lines);
  }
  emit(lines);
}

// The first two checks follow each other and are not alternatives: a session that was only
// prepared is started by the first and ended by the second. All of it happens under one lock, so
// no other call can slip in between the steps.
void Conductor::stop() {
  LogLines lines;
  bool proceed = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::preparedToRecord) {
      lines.push_back({Level::warning, "Starting the recording to be able to stop.", {}});
      recordLocked(lines);
    }
    if (state_ == State::recording) {
      lines.push_back({Level::warning, "Pausing the recording to be able to stop.", {}});
      pauseLocked(lines);
    }
    // Tested after the steps above have had their chance to reach paused. Any other state is
    // logged and not thrown, so a second stop during stopping does nothing more.
    if (state_ != State::paused) {
      lines.push_back(
          {Level::warning, "To stop state must be .paused.", {{"state", stateText(state_)}}});
      if (isGettingReady(state_)) {
        // The application sends its stop once: dropped here, the recording would run on with
        // nobody to end it.
        deferredStop_ = true;
        lines.push_back({Level::notice,
                         "Stop deferred until the recorders are prepared.",
                         {{"state", stateText(state_)}}});
      }
    } else {
      // Claimed under the same lock as the check, so of two stops at once just one goes on to
      // finishStop().
      setStateLocked(State::stopping);
      proceed = true;
    }
  }
  emit(lines);
  if (proceed) finishStop();
}

// Must be entered without mutex_, which it takes itself for short reads and for the last state
// change.
void Conductor::finishStop() {
  log(Level::debug, "Stopping recording.");
  log(Level::debug, "Cleaning up recorders.", recordersCount());
  // A clean-up that lost only some sessions still gives its entry: it is listed and its failure
  // counted.
  struct Result {
    // Output alone is a success, error alone a total loss, and both together an IncompleteCleanup.
    // Three recorders with one case each give 2 outputs and 2 errors.
    std::optional<Metadata::RecorderOutput> output;
    std::exception_ptr error;
  };
  std::vector<Result> results =
      concurrentMap(recorders_, [this](const std::shared_ptr<Recorder>& recorder) -> Result {
        Result result;
        try {
          result.output = recorder->cleanup();
          return result;
        } catch (const IncompleteCleanup& incomplete) {
          // This handler has to stand before the catch-all, which would otherwise take the
          // exception and lose the partial output.
          result.output = incomplete.output();
          result.error = incomplete.failure();
        } catch (...) {
          result.error = std::current_exception();
        }
        // Only the two failure paths get here, since a success has returned inside the try;
        // result.error is what they leave to describe.
        log(Level::error, "Recorder " + recorder->id() + " failed to finalize.",
            {{"recorder", recorder->id()}, {"error", Globals::describe(result.error)}});
        return result;
      });
  std::vector<Metadata::RecorderOutput> outputs;
  std::vector<std::exception_ptr> errors;
  for (auto& result : results) {
    if (result.output) outputs.push_back(std::move(*result.output));
    if (result.error) errors.push_back(result.error);
  }
  log(errors.empty() ? Level::notice : Level::warning, "Finalized recorders.",
      {{"recorders", number(results.size())},
       {"metadataCount", number(outputs.size())},
       {"errors", number(errors.size())}});

  LogMetadata metadataCount{{"metadataCount", number(outputs.size())}};
  log(Level::debug, "Writing metadata file.", metadataCount);
  // Runs even when recorders failed, with the outputs that are left. An exception from here passes
  // through stop() to its caller; abort() catches it and keeps it.
  writeMetadataFile(outputs);
  log(Level::notice, "Metadata file written.", metadataCount);

  finishStopReport([this](Level level, std::string_view message,
                          const LogMetadata& metadata) { log(level, message, metadata); },
                   activity_.take(), recorders_.size(), outputs.size(), errors);
  platform::log::MetadataValue::List descriptions;
  {
    std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) descriptions.emplace_back(session->debugDescription());
  }
  log(Level::notice, "Stopped recording.", {{"sessions", descriptions}});
  std::lock_guard lock(mutex_);
  // Comes last, so whoever sees stopped knows that the metadata was written.
  setStateLocked(State::stopped);
}

void Conductor::reserveMetadataRoom(std::size_t sessions) {
  if (!largestMetadata_) return;
  const std::uint64_t bytes = largestMetadata_(sessions);
  LogMetadata room{{"bytes", std::to_string(bytes)}, {"sessions", number(sessions)}};
  try {
    // The room only grows: with 8192 bytes reserved, a need of 4096 returns here without touching
    // the file.
    if (bytes <= metadataFile_.reservedBytes()) return;
    metadataFile_.reserve(bytes);
    log(Level::debug, "Reserved room for metadata file.", room);
  } catch (...) {
    room.emplace("error", Globals::describe(std::current_exception()));
    log(Level::error, "Failed to reserve room for metadata file.", room);
  }
}

void Conductor::writeMetadataFile(const std::vector<Metadata::RecorderOutput>& outputs) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    // Copies the pointers so that the lock is not held while the document is built and written;
    // the Session objects stay shared.
    sessions = sessions_;
  }
  Metadata metadata;
  metadata.strovelVersion = std::string(kOlderProgramVersion);
  metadata.logFilename = "strovel.log";
  metadata.state = Metadata::State::complete;
  for (const auto& session : sessions) {
    double from = session->recordFrom(), until = session->recordUntil();
    // One NaN bound also makes the length NaN. The session is logged but still added, so the list
    // keeps one entry for each prepared session.
    if (std::isnan(from) || std::isnan(until)) {
      log(Level::error,
          "Recorder was not properly started and/or stopped, will produce invalid metadata file.",
          {{"recordFrom", number(from)}, {"recordUntil", number(until)}});
    }
    // Stored as start and length, not start and end: from 100.0 until 112.5 becomes 100.0 and
    // 12.5.
    metadata.sessions.push_back(Metadata::SessionTiming::make(from, until - from));
  }
  metadata.recorders = outputs;
  try {
    // Whole or not at all, into the room reserved for it: a full disk must not leave a cut
    // document under the name, nor none (and a link planted at the name is replaced, never
    // followed).
    metadataFile_.write(metadata.fileContents());
  } catch (...) {
    // Logged for a failed write as well as for a failed encoding, as both happen inside the try.
    log(Level::error, "JSON encoding error on metadata.",
        {{"error", Globals::describe(std::current_exception())}});
    // Passed on so that finishStop() does not go on to log the file as written.
    throw;
  }
}

bool Conductor::abort() {
  log(Level::debug, "Aborting recording.", {{"state", stateText(state())}});
  State entry = state();
  if (entry == State::stopping || entry == State::stopped) {
    log(Level::warning, "Cannot abort while state is .stopping or .stopped",
        {{"state", stateText(entry)}});
    return false;
  }
  try {
    // Called without mutex_ held, because stop() locks it and std::mutex is not recursive.
    stop();
  } catch (...) {
    auto error = std::current_exception();
    log(Level::critical, "Failed to stop recording due to another error.",
        {{"error", Globals::describe(error)}});
    std::lock_guard lock(mutex_);
    abortStopFailure_ = error;
  }
  log(Level::notice, "Recoding aborted.");
  return true;
}

DrivenConductor::AbortOutcome Conductor::abortRecording() {
  {
    // A stop now would only be deferred, and the abort's end would leave the recording
    // without its "metadata.json": wait until the recorders are ready (a set-up or prepare
    // that fails ends the program itself).
    std::unique_lock lock(mutex_);
    if (isGettingReady(state_)) {
      // Released for the log line, whose state() call locks mutex_ itself and would deadlock.
      lock.unlock();
      log(Level::notice, "Abort waits until the recorders are prepared.",
          {{"state", stateText(state())}});
      lock.lock();
      // The condition is tested before sleeping, so a change made while the lock was released for
      // logging is not missed.
      stateChanged_.wait(lock, [&] { return !isGettingReady(state_); });
    }
  }
  bool ran = abort();
  std::lock_guard lock(mutex_);
  // The exchange leaves null behind, so a later call does not report the same failure again.
  return {.alreadyStopping = !ran, .stopFailure = std::exchange(abortStopFailure_, nullptr)};
}

// Only reports: neither state_ nor the recorders are touched, so stopping is left to the caller.
void Conductor::broadcastRecordingStopped(const StrovelError& error) {
  log(Level::debug, "Broadcasting over stdout that recording stopped.",
      {{"error", error.description()}});
  stdOutWriter_.write(Message::RecordingStoppedWithError{.error = error});
  log(Level::notice, "Broadcasted over stdout that recording stopped.",
      {{"error", error.description()}});
}

}  // namespace strovel::compat
