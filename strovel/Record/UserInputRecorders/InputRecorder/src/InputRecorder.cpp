#include <strovel/InputRecorder/InputRecorder.h>

#include <platform/concurrency/CancellationError.h>
#include <platform/input/AccessibilityTrust.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/Input.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {
constexpr std::string_view kInputRecorderSource = "InputRecorder";
using Level = platform::log::LogLevel;
}  // namespace

InputRecorder::InputRecorder(std::string id, configuration::Input configuration,
                             std::shared_ptr<CursorTimeline> cursorTimeline,
                             std::filesystem::path outputDirectory,
                             const platform::log::Logger& logger, EventTapFactory tapFactory,
                             InputRecorderSession::Policy sessionPolicy)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      cursorTimeline_(std::move(cursorTimeline)),
      outputDirectory_(std::move(outputDirectory)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(static_cast<Level>(*configuration_.logLevel));
        return copy;
      }()),
      tapFactory_(std::move(tapFactory)),
      sessionPolicy_(std::move(sessionPolicy)),
      metadataUpdater_(std::make_shared<MetadataUpdater<metadata::InputSession>>()) {
  if (configuration_.captureKeyStrokes) {
    logger_.debug("Checking input monitoring authorization status.", {}, kInputRecorderSource);
    if (!platform::input::isProcessTrusted()) {
      throw StrovelError(StrovelError::ErrorType::missingPermission,
                         "Input monitoring permission is required to become a trusted "
                         "accessibility client and be able to capture key strokes.",
                         StrovelError::Permission::inputMonitoring)
          .withErrorTitle("missingPermission: inputMonitoring");
    }
    logger_.notice("Input monitoring is authorized.", {}, kInputRecorderSource);
  } else {
    logger_.info("Key stroke capturing disabled, skipped input monitoring authorization check.", {},
                 kInputRecorderSource);
  }
}

InputRecorder::~InputRecorder() {
  closer_.stop();
  if (eventMonitor_.valid()) {
    eventMonitor_.cancel();
    eventMonitor_.wait();
  }
}

void InputRecorder::setup() {
  logger_.debug("Starting event monitor.", {}, kInputRecorderSource);
  eventMonitor_ =
      platform::concurrency::startUnstructuredTask([this] { eventLoop(); }, "InputRecorder");
  logger_.info("Event monitor started.", {}, kInputRecorderSource);
  logger_.notice("Setup complete", {}, kInputRecorderSource);
}

std::vector<std::shared_ptr<InputRecorderSession>> InputRecorder::sessionsCopy() const {
  std::lock_guard lock(sessionsMutex_);
  return sessions_;
}

void InputRecorder::eventLoop() {
  try {
    auto mask = cgEventMask(InputEvent::supportedEventTypeMask());
    auto stream = eventTapForEvents(mask, logger_, tapFactory_);
    while (auto event = stream->events().next()) {
      if (!configuration_.captureKeyStrokes && InputEvent::isKeyEvent(event->type)) {
        logger_.trace("Dropping key event, because key stroke capturing disabled.", {},
                      kInputRecorderSource);
        continue;
      }
      for (const auto& session : sessionsCopy()) session->append(*event);
    }
  } catch (const platform::concurrency::CancellationError&) {
    logger_.notice("Stopped eventTapForEvents.", {}, kInputRecorderSource);
  } catch (...) {
    auto error = std::current_exception();
    logger_.warning("Ended eventTapForEvents due to error.", {{"error", Globals::describe(error)}},
                    kInputRecorderSource);
    Globals::handleRecorderAbortedRecording(error, RecorderAbortMode::failed);
  }
}

void InputRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  metadataUpdater_->setUpdateMetadataHandler(
      [id = id_, configuration = configuration_,
       updateMetadata](const std::vector<metadata::InputSession>& sessions) {
        updateMetadata(metadata::Input{id, configuration, sessions});
      });
  std::lock_guard lock(sessionsMutex_);
  logger_.notice("Preparing session.", {{"sessions", std::to_string(sessions_.size())}},
                 kInputRecorderSource);
  int n = static_cast<int>(sessions_.size());
  std::weak_ptr<MetadataUpdater<metadata::InputSession>> updater = metadataUpdater_;
  auto made = std::make_shared<InputRecorderSession>(
      n, cursorTimeline_, session, outputDirectory_, logger_,
      [updater, n](const metadata::InputSession& record) {
        if (auto strong = updater.lock()) strong->updateSession(record, n);
      },
      sessionPolicy_);
  closer_.add(session, [made, logger = logger_] {
    try {
      made->finish();
    } catch (...) {
      logger.error("Failed to finish the ended session's files.",
                   {{"error", Globals::describe(std::current_exception())}}, kInputRecorderSource);
    }
  });
  sessions_.push_back(std::move(made));
  logger_.notice("Prepared session.", {{"sessions", std::to_string(sessions_.size())}},
                 kInputRecorderSource);
}

void InputRecorder::sessionEndedInvokeMetadataUpdate() {
  // Only the sessions that ended since the last pause: the records of the earlier ones are
  // in the updater already, so a pause costs the same however many sessions came before.
  for (const auto& session : sessionsCopy()) session->reportEndedOnce();
  closer_.closeEnded();
}

Metadata::RecorderOutput InputRecorder::cleanup() {
  CleanupResult result = cleanupKeepingClosedFiles();
  if (result.failure) std::rethrow_exception(result.failure);
  return std::move(result.output);
}

InputRecorder::CleanupResult InputRecorder::cleanupKeepingClosedFiles() {
  logger_.debug("Stopping event monitor.", {}, kInputRecorderSource);
  if (eventMonitor_.valid()) {
    eventMonitor_.cancel();
    eventMonitor_.wait();
    eventMonitor_ = {};
  }
  logger_.info("Event monitor stopped.", {}, kInputRecorderSource);
  closer_.stop();
  logger_.debug("Finishing sessions.", {}, kInputRecorderSource);
  std::vector<metadata::InputSession> records;
  std::exception_ptr failure;
  for (const auto& session : sessionsCopy()) {
    InputRecorderSession::Finished finished = session->finishKeepingClosedFiles();
    if (finished.record) records.push_back(std::move(*finished.record));
    if (finished.failure && !failure) failure = finished.failure;
  }
  logger_.notice("Finished writers.", {}, kInputRecorderSource);
  return {metadata::Input{id_, configuration_, std::move(records)}, failure};
}

}  // namespace strovel
