#include <strovel/FocusRecorder/FocusRecorderSession.h>

#include <strovel/FocusRecorder/FocusEvent.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

FocusRecorderSession::FocusRecorderSession(int id, std::shared_ptr<Session> session,
                                           std::optional<FocusUpdate> lastPreSessionUpdate,
                                           const std::filesystem::path& outputDirectory,
                                           const platform::log::Logger& logger,
                                           UpdateMetadata updateMetadata)
    : id_(id),
      session_(std::move(session)),
      logger_(withMetadata(logger, {{"session", std::to_string(id)}})),
      loggerSource_("FocusRecorderSession: " + std::to_string(id)),
      updateMetadata_(std::move(updateMetadata)),
      outputFilename_(
          metadata::FocusSession::numbered(static_cast<std::size_t>(id), {}).outputFilename),
      writer_(
          std::make_unique<StreamingJSONWriter>(outputDirectory / outputFilename_, 0.5, logger)),
      lastPreSessionUpdate_(std::move(lastPreSessionUpdate)) {}

void FocusRecorderSession::handle(const FocusUpdate& update) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  double t = update.timestamp;
  if (session_->contains(t)) {
    writeSeedIfNeeded();
    write(update.snapshot, t);
  } else if (t < session_->recordFrom()) {
    lastPreSessionUpdate_ = update;
  }
}

void FocusRecorderSession::writeSeedIfNeeded() {
  if (didEmitFirst_) return;
  if (lastPreSessionUpdate_) write(lastPreSessionUpdate_->snapshot, session_->recordFrom());
  didEmitFirst_ = true;
}

void FocusRecorderSession::write(const std::optional<tarnwell::focus::FocusSnapshot>& snapshot,
                                 double timestamp) {
  if (!snapshot && !lastWrittenSnapshot_) return;
  if (snapshot && lastWrittenSnapshot_ && *snapshot == *lastWrittenSnapshot_) return;
  writer_->write(FocusEvent(snapshot, timestamp, timestamp - Globals::processStart()));
  lastWrittenSnapshot_ = snapshot;
  fireFirstMetadataUpdateIfNeeded();
}

void FocusRecorderSession::fireFirstMetadataUpdateIfNeeded() {
  if (didUpdateMetadataOnce_) return;
  didUpdateMetadataOnce_ = true;
  updateMetadata_(metadata::FocusSession::numbered(
      static_cast<std::size_t>(id_),
      metadata::SessionTiming::make(session_->recordFrom(), std::nullopt)));
}

metadata::FocusSession FocusRecorderSession::completeRecord() const {
  double from = session_->recordFrom();
  return metadata::FocusSession::numbered(
      static_cast<std::size_t>(id_),
      metadata::SessionTiming::make(from, session_->recordUntil() - from));
}

void FocusRecorderSession::invokeUpdateMetadata() {
  logger_.notice("Completed recording, returning metadata.", {}, loggerSource_);
  updateMetadata_(completeRecord());
}

bool FocusRecorderSession::reportEndedOnce() {
  if (!session_->hasEnded() || endReported_.exchange(true)) return false;
  invokeUpdateMetadata();
  return true;
}

metadata::FocusSession FocusRecorderSession::finish() {
  std::lock_guard lock(mutex_);
  if (!finished_) {
    finished_ = true;
    try {
      writeSeedIfNeeded();
      writer_->close();
    } catch (...) {
      finishFailure_ = std::current_exception();
    }
    // The writer goes with its file: a finished session keeps no file open and no thread.
    writer_.reset();
  }
  if (finishFailure_) std::rethrow_exception(finishFailure_);
  return completeRecord();
}

}  // namespace strovel
