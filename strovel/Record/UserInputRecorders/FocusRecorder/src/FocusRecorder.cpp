#include <strovel/FocusRecorder/FocusRecorder.h>

#include <platform/concurrency/CancellationError.h>
#include <platform/input/AccessibilityTrust.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/Focus.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {
constexpr std::string_view kFocusRecorderSource = "FocusRecorder";
using Level = platform::log::LogLevel;
}  // namespace

FocusSource FocusSource::of(tarnwell::FocusTracker& tracker) {
  return {[&tracker] { return tracker.track(); }, [&tracker] { return tracker.currentFocus(); }};
}

FocusRecorder::FocusRecorder(std::string id, configuration::Focus configuration,
                             std::filesystem::path outputDirectory,
                             const platform::log::Logger& logger, std::optional<FocusSource> source)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      outputDirectory_(std::move(outputDirectory)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(static_cast<Level>(*configuration_.logLevel));
        return copy;
      }()),
      metadataUpdater_(std::make_shared<MetadataUpdater<metadata::FocusSession>>()) {
  logger_.debug("Checking accessibility authorization status.", {}, kFocusRecorderSource);
  if (!platform::input::isProcessTrusted()) {
    throw StrovelError(StrovelError::ErrorType::missingPermission,
                       "Accessibility permission is required to observe focused UI elements via "
                       "the Accessibility API.",
                       StrovelError::Permission::inputMonitoring)
        .withErrorTitle("missingPermission: inputMonitoring");
  }
  logger_.notice("Accessibility is authorized.", {}, kFocusRecorderSource);
  source_ = source ? std::move(*source) : FocusSource::of(tarnwell::FocusTracker::shared());
}

FocusRecorder::~FocusRecorder() {
  closer_.stop();
  stopTask();
}

void FocusRecorder::stopTask() {
  if (tracker_.valid()) {
    tracker_.cancel();
    tracker_.wait();
    tracker_ = {};
  }
}

void FocusRecorder::setup() {
  logger_.debug("Starting focus tracker.", {}, kFocusRecorderSource);
  std::shared_ptr<tarnwell::FocusTracker::Subscription> subscription = source_.track();
  tracker_ = platform::concurrency::startUnstructuredTask(
      [this, subscription] { focusLoop(subscription); }, "FocusRecorder");
  logger_.notice("Focus tracker started.", {}, kFocusRecorderSource);
}

std::vector<std::shared_ptr<FocusRecorderSession>> FocusRecorder::sessionsCopy() const {
  std::lock_guard lock(sessionsMutex_);
  return sessions_;
}

void FocusRecorder::focusLoop(std::shared_ptr<tarnwell::FocusTracker::Subscription> subscription) {
  try {
    while (auto update = subscription->updates().next()) {
      for (const auto& session : sessionsCopy()) session->handle(*update);
    }
  } catch (const platform::concurrency::CancellationError&) {
  } catch (...) {
    auto error = std::current_exception();
    logger_.warning("Focus stream ended with error.", {{"error", Globals::describe(error)}},
                    kFocusRecorderSource);
    Globals::handleRecorderAbortedRecording(error, RecorderAbortMode::failed);
  }
}

void FocusRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  metadataUpdater_->setUpdateMetadataHandler(
      [id = id_, configuration = configuration_,
       updateMetadata](const std::vector<metadata::FocusSession>& sessions) {
        updateMetadata(metadata::Focus{id, configuration, sessions});
      });
  // Read on the tracker's loop before taking the lock: no lock is held while waiting on it.
  auto seed = source_.currentFocus();
  std::lock_guard lock(sessionsMutex_);
  logger_.notice("Preparing session.", {{"sessions", std::to_string(sessions_.size())}},
                 kFocusRecorderSource);
  int n = static_cast<int>(sessions_.size());
  std::weak_ptr<MetadataUpdater<metadata::FocusSession>> updater = metadataUpdater_;
  auto made =
      std::make_shared<FocusRecorderSession>(n, session, std::move(seed), outputDirectory_, logger_,
                                             [updater, n](const metadata::FocusSession& record) {
                                               if (auto strong = updater.lock())
                                                 strong->updateSession(record, n);
                                             });
  closer_.add(session, [made, logger = logger_] {
    try {
      made->finish();
    } catch (...) {
      logger.error("Failed to finish the ended session's file.",
                   {{"error", Globals::describe(std::current_exception())}}, kFocusRecorderSource);
    }
  });
  sessions_.push_back(std::move(made));
  logger_.notice("Prepared session.", {{"sessions", std::to_string(sessions_.size())}},
                 kFocusRecorderSource);
}

void FocusRecorder::sessionEndedInvokeMetadataUpdate() {
  // Only the sessions that ended since the last pause: the records of the earlier ones are
  // in the updater already, so a pause costs the same however many sessions came before.
  for (const auto& session : sessionsCopy()) session->reportEndedOnce();
  closer_.closeEnded();
}

Metadata::RecorderOutput FocusRecorder::cleanup() {
  logger_.debug("Stopping focus tracker.", {}, kFocusRecorderSource);
  stopTask();
  logger_.info("Focus tracker stopped.", {}, kFocusRecorderSource);
  closer_.stop();
  logger_.debug("Finishing sessions.", {}, kFocusRecorderSource);
  std::vector<metadata::FocusSession> records;
  for (const auto& session : sessionsCopy()) records.push_back(session->finish());
  logger_.notice("Finished writers.", {}, kFocusRecorderSource);
  return metadata::Focus{id_, configuration_, std::move(records)};
}

}  // namespace strovel
