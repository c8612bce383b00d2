// InputRecorderSession: the input recorder's part for one recording session: its three files
// ("mousemoves-<n>.json", "mouseclicks-<n>.json", "keystrokes-<n>.json"), the events inside the
// session's bounds, each mouse event with the cursor shown, and a generated mouse move for
// every cursor change between two moves.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/input/DeviceEvent.h>
#include <platform/log/Logger.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/InputRecorder/InputEvent.h>
#include <strovel/Output/InputSession.h>
#include <strovel/Session/Session.h>
#include <strovel/Utilities/JSONArrayFile.h>

namespace strovel {

// Threads: every member from any thread. append() and finish() take turns; an append() after
// finish() writes nothing.
class InputRecorderSession {
 public:
  using UpdateMetadata = std::function<void(const metadata::InputSession&)>;
  static constexpr int kMaxAttempts = 3;

  // One attempt of a cursor lookup: answers or throws.
  using LookupAttempt = std::function<CursorTimeline::Observation(int attempt)>;
  // What the builds do differently. By default each file is strovel's StreamingJSONWriter
  // (committed every 0.5 s), and a lookup makes attempts 0 to kMaxAttempts - 1 a sixtieth of a
  // second apart, then a last one with attempt = kMaxAttempts whose answer or error is final;
  // `openFile` and `retry` replace either.
  struct Policy {
    JSONArrayFileOpener openFile;
    std::function<CursorTimeline::Observation(const LookupAttempt& attempt)> retry;
  };

  // Creates the three files (empty arrays). Throws what the file writer throws.
  InputRecorderSession(int id, std::shared_ptr<CursorTimeline> cursorTimeline,
                       std::shared_ptr<Session> session,
                       const std::filesystem::path& outputDirectory,
                       const platform::log::Logger& logger, UpdateMetadata updateMetadata,
                       Policy policy = {});

  // Writes the event when it lies inside the session. Throws: an empty cursor timeline at a
  // mouse event (after kMaxAttempts retries a sixtieth of a second apart), cancellation of the
  // task, a record that cannot be made, a failed write.
  void append(const platform::input::DeviceEvent& event);
  void invokeUpdateMetadata();
  // invokeUpdateMetadata() once the session has ended, the first time only: an ended
  // session's record does not change any more. True when it reported.
  bool reportEndedOnce();
  // Writes the moves of the cursor changes after the last move, closes the files (also when
  // those moves cannot all be written: the files then keep what was written before) and lets
  // go of their writers, answers the complete record. Once only: a later call answers the same
  // record, or throws the same failure.
  metadata::InputSession finish();
  // finish() answering its failure beside the record, which it has once every file was closed
  // (each then holds a whole array).
  struct Finished {
    std::optional<metadata::InputSession> record;
    std::exception_ptr failure;
  };
  Finished finishKeepingClosedFiles();

  // The observation of the cursor shown at `t` (uptime seconds).
  CursorTimeline::Observation fetchCursor(double t);

 private:
  // REQUIRES: mutex_ held (as are the members below that call it).
  void write(const InputEvent& record, platform::input::EventType type);
  void finishLocked();
  // One attempt of fetchCursor(): the observation, or the error that ends (or retries) it.
  CursorTimeline::Observation lookup(double t, int attempt);
  InputEvent generatedMove(const CursorTimeline::Observation& observation) const;
  int writeGeneratedMoves(double after, double untilIncluding);
  metadata::InputSession completeRecord() const;

  int id_;
  std::shared_ptr<CursorTimeline> cursorTimeline_;
  std::shared_ptr<Session> session_;
  platform::log::Logger logger_;
  std::string loggerSource_;
  UpdateMetadata updateMetadata_;
  std::atomic<bool> endReported_ = false;
  metadata::InputSession names_;
  Policy policy_;
  struct Writer {
    std::unique_ptr<JSONArrayFile> writer;
    bool (*forEventTypes)(platform::input::EventType);
  };
  std::mutex mutex_;
  std::vector<Writer> writers_;               // guarded by mutex_
  std::optional<double> lastMouseMoveEvent_;  // guarded by mutex_
  bool didUpdateMetadataOnce_ = false;        // guarded by mutex_
  bool finished_ = false;                     // guarded by mutex_
  bool filesClosed_ = false;                  // guarded by mutex_
  std::exception_ptr finishFailure_;          // guarded by mutex_
};

}  // namespace strovel
