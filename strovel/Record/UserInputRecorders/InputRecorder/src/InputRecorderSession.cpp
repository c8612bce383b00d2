#include <strovel/InputRecorder/InputRecorderSession.h>

#include <chrono>

#include <platform/concurrency/CurrentTask.h>
#include <platform/json/Writer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {

constexpr std::string_view kLookupSource = "InputRecorderSession";
using platform::json::formatDouble;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

InputRecorderSession::InputRecorderSession(int id, std::shared_ptr<CursorTimeline> cursorTimeline,
                                           std::shared_ptr<Session> session,
                                           const std::filesystem::path& outputDirectory,
                                           const platform::log::Logger& logger,
                                           UpdateMetadata updateMetadata, Policy policy)
    : id_(id),
      cursorTimeline_(std::move(cursorTimeline)),
      session_(std::move(session)),
      logger_(withMetadata(logger, {{"session", std::to_string(id)}})),
      loggerSource_("InputRecorderSession: " + std::to_string(id)),
      updateMetadata_(std::move(updateMetadata)),
      names_(metadata::InputSession::numbered(static_cast<std::size_t>(id), {})),
      policy_(std::move(policy)) {
  auto open = [&](const std::string& name) {
    if (policy_.openFile) return policy_.openFile(outputDirectory / name, logger);
    return openStreamingJSONArrayFile(outputDirectory / name, logger);
  };
  writers_.push_back({open(names_.mouseMovesFilename), &InputEvent::isMouseMovement});
  writers_.push_back({open(names_.mouseClicksFilename), &InputEvent::isMouseClick});
  writers_.push_back({open(names_.keyStrokesFilename), &InputEvent::isKeyEvent});
}

InputEvent InputRecorderSession::generatedMove(const CursorTimeline::Observation& o) const {
  InputEvent move;
  move.unixTimeMs = (Globals::systemLaunch() + o.timestamp) * 1000;
  move.processTimeMs = (o.timestamp - Globals::processStart()) * 1000;
  move.type = "mouseMoved";
  move.activeModifiers = modifierNames(o.modifierFlags);
  move.x = o.location.x;
  move.y = o.location.y;
  move.cursorId = o.cursorId;
  return move;
}

int InputRecorderSession::writeGeneratedMoves(double after, double untilIncluding) {
  int count = 0;
  for (const auto& observation : cursorTimeline_->observations(after, untilIncluding)) {
    write(generatedMove(observation), platform::input::EventType::mouseMoved);
    ++count;
  }
  return count;
}

void InputRecorderSession::append(const platform::input::DeviceEvent& event) {
  double t = event.timestamp;
  if (!session_->contains(t)) return;  // also a time that is not a number
  std::lock_guard lock(mutex_);
  if (finished_) return;
  std::optional<CursorTimeline::Observation> cursor;
  if (InputEvent::isMouseMovement(event.type)) {
    double after = lastMouseMoveEvent_.value_or(session_->recordFrom());
    struct MarkMove {
      std::optional<double>& last;
      double t;
      ~MarkMove() { last = t; }
    } mark{lastMouseMoveEvent_, t};
    int generated = writeGeneratedMoves(after, t);
    if (generated > 0) {
      logger_.debug("Generated mouse move events for cursor changes between mouse moves.",
                    {{"generatedEvents", std::to_string(generated)},
                     {"after", formatDouble(after)},
                     {"untilIncluding", formatDouble(t)}},
                    loggerSource_);
    }
    cursor = fetchCursor(t);
  } else if (InputEvent::isMouseClick(event.type)) {
    cursor = fetchCursor(t);
  }
  auto record = InputEvent::make(event, t - Globals::processStart(),
                                 cursor ? std::optional(cursor->cursorId) : std::nullopt);
  write(record, event.type);
  if (!didUpdateMetadataOnce_) {
    auto first = names_;
    first.timing = metadata::SessionTiming::make(session_->recordFrom(), std::nullopt);
    updateMetadata_(first);
    didUpdateMetadataOnce_ = true;
  }
}

void InputRecorderSession::write(const InputEvent& record, platform::input::EventType type) {
  if (logger_.isEnabled(platform::log::LogLevel::trace)) {
    logger_.trace("Sending event to writers.", {{"event", record.debugDescription()}},
                  loggerSource_);
  }
  std::string encoded;
  for (auto& writer : writers_) {
    if (!writer.forEventTypes(type)) continue;
    if (encoded.empty()) {
      platform::json::EncodeOptions options;
      options.output.sortedKeys = true;
      encoded = platform::json::toJSON(record, options);
    }
    writer.writer->writeEncoded(encoded);
  }
}

CursorTimeline::Observation InputRecorderSession::lookup(double t, int attempt) {
  platform::log::Metadata base{{"eventOccured", formatDouble(t)},
                               {"attempt", std::to_string(attempt)},
                               {"maxAttempts", std::to_string(kMaxAttempts)}};
  std::optional<CursorTimeline::Observation> result;
  std::exception_ptr failure;
  std::visit(
      Overloaded{
          [&](const CursorTimeline::Found& found) { result = found.observation; },
          [&](const CursorTimeline::BeforeFirstCapture& before) {
            auto metadata = base;
            metadata["firstCapture"] = formatDouble(before.firstAvailableObservation.timestamp);
            logger_.warning(
                "Input event occured before first cursor was captured, falling back to first "
                "known cursor.",
                metadata, kLookupSource);
            result = before.firstAvailableObservation;
          },
          [&](const CursorTimeline::AfterLastCapture& after) {
            auto metadata = base;
            metadata["lastCapture"] = formatDouble(after.lastCaptureCall);
            if (attempt == kMaxAttempts) {
              logger_.warning(
                  "Input event occured after last cursor capture, falling back to last known "
                  "cursor.",
                  metadata, kLookupSource);
              result = after.lastAvailableObservation;
            } else {
              logger_.trace("Input event occured after last cursor capture, retrying.", metadata,
                            kLookupSource);
              failure = std::make_exception_ptr(
                  StrovelError::internal("Input event occured after last cursor capture."));
            }
          },
          [&](const CursorTimeline::NoCursorsCaptured&) {
            logger_.debug("Input event occured while cursor timeline is empty.", base,
                          kLookupSource);
            failure = std::make_exception_ptr(StrovelError::internal(
                "Cursor timeline empty, while querying for event. (Retried " +
                std::to_string(attempt) + " times)"));
          }},
      cursorTimeline_->cursor(t));
  if (result) return *result;
  std::rethrow_exception(failure);
}

CursorTimeline::Observation InputRecorderSession::fetchCursor(double t) {
  if (policy_.retry) return policy_.retry([this, t](int attempt) { return lookup(t, attempt); });
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return lookup(t, attempt);
    try {
      return lookup(t, attempt);
    } catch (const StrovelError&) {
    }
    platform::concurrency::sleepFor(std::chrono::nanoseconds(16'666'666));
    if (attempt + 1 == kMaxAttempts) platform::concurrency::checkCancellation();
  }
}

metadata::InputSession InputRecorderSession::completeRecord() const {
  auto record = names_;
  double from = session_->recordFrom();
  record.timing = metadata::SessionTiming::make(from, session_->recordUntil() - from);
  return record;
}

void InputRecorderSession::invokeUpdateMetadata() {
  logger_.notice("Completed recording, returning metadata.", {}, loggerSource_);
  updateMetadata_(completeRecord());
}

bool InputRecorderSession::reportEndedOnce() {
  if (!session_->hasEnded() || endReported_.exchange(true)) return false;
  invokeUpdateMetadata();
  return true;
}

metadata::InputSession InputRecorderSession::finish() {
  Finished finished = finishKeepingClosedFiles();
  if (finished.failure) std::rethrow_exception(finished.failure);
  return *finished.record;
}

InputRecorderSession::Finished InputRecorderSession::finishKeepingClosedFiles() {
  std::lock_guard lock(mutex_);
  if (!finished_) {
    finished_ = true;
    finishLocked();
    // The writers go with their files: a finished session keeps no file open and no thread.
    writers_.clear();
  }
  Finished finished{.failure = finishFailure_};
  if (filesClosed_) finished.record = completeRecord();
  return finished;
}

void InputRecorderSession::finishLocked() {
  logger_.debug("Generating mouse move events for stationary cursor changes at end of session.", {},
                loggerSource_);
  double after = lastMouseMoveEvent_.value_or(session_->recordFrom());
  double until = session_->recordUntil();
  try {
    int generated = writeGeneratedMoves(after, until);
    logger_.notice("Generated mouse move events for stationary cursor changes at end of session.",
                   {{"generatedEvents", std::to_string(generated)},
                    {"after", formatDouble(after)},
                    {"untilIncluding", formatDouble(until)}},
                   loggerSource_);
  } catch (...) {
    finishFailure_ = std::current_exception();
    logger_.error("Failed to write the mouse moves of the session's end, closing its files.",
                  {{"error", Globals::describe(finishFailure_)}}, loggerSource_);
  }
  filesClosed_ = true;
  for (auto& writer : writers_) {
    try {
      writer.writer->close();
    } catch (...) {
      filesClosed_ = false;
      if (!finishFailure_) finishFailure_ = std::current_exception();
    }
  }
}

}  // namespace strovel
