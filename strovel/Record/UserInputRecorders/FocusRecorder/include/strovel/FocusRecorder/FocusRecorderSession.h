// FocusRecorderSession: the focus recorder's part for one recording session: its file
// "focus-<n>.json", the seed (the focus that held when the session started) and the rule that
// writes a line only when the focus changed.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <Tarnwell/FocusSnapshot.h>
#include <platform/log/Logger.h>
#include <strovel/Output/FocusSession.h>
#include <strovel/Session/Session.h>
#include <strovel/Utilities/StreamingJSONWriter.h>

namespace strovel {

// Threads: every member from any thread. handle() and finish() take turns; a handle() after
// finish() writes nothing.
class FocusRecorderSession {
 public:
  using UpdateMetadata = std::function<void(const metadata::FocusSession&)>;
  using FocusUpdate = tarnwell::focus::FocusUpdate;

  // Creates the file (an empty array). Throws what the file writer throws.
  FocusRecorderSession(int id, std::shared_ptr<Session> session,
                       std::optional<FocusUpdate> lastPreSessionUpdate,
                       const std::filesystem::path& outputDirectory,
                       const platform::log::Logger& logger, UpdateMetadata updateMetadata);

  // Takes one update of the tracker: a time inside the session writes the seed first (once),
  // then the update; a time before the session replaces the seed; a later time is ignored.
  // Throws a failed write.
  void handle(const FocusUpdate& update);
  void invokeUpdateMetadata();
  // invokeUpdateMetadata() once the session has ended, the first time only: an ended
  // session's record does not change any more. True when it reported.
  bool reportEndedOnce();
  // Writes a seed never written, closes the file and lets go of its writer, answers the
  // complete record. Once only: a later call answers the same record, or throws the same
  // failure.
  metadata::FocusSession finish();

 private:
  void writeSeedIfNeeded();
  void write(const std::optional<tarnwell::focus::FocusSnapshot>& snapshot, double timestamp);
  void fireFirstMetadataUpdateIfNeeded();
  metadata::FocusSession completeRecord() const;

  int id_;
  std::shared_ptr<Session> session_;
  platform::log::Logger logger_;
  std::string loggerSource_;
  UpdateMetadata updateMetadata_;
  std::atomic<bool> endReported_ = false;
  std::string outputFilename_;
  std::mutex mutex_;
  // The members below, and the private members that use them, only with mutex_ held.
  std::unique_ptr<StreamingJSONWriter> writer_;
  std::optional<FocusUpdate> lastPreSessionUpdate_;
  bool didEmitFirst_ = false;
  std::optional<tarnwell::focus::FocusSnapshot> lastWrittenSnapshot_;
  bool didUpdateMetadataOnce_ = false;
  bool finished_ = false;
  std::exception_ptr finishFailure_;
};

}  // namespace strovel
