/*
 * Wraps three newer recorders (camera, legacy display, attached phone) so that they can be driven
 * through the setup, prepare and cleanup steps of EngineRecorder. Each factory makes one
 * RecorderAbort, gives it both to the engine and to the EngineRecorder, and fills the Parts with
 * callbacks on the newer recorder. Set-up goes to that recorder, whereas prepare and clean-up go
 * to its capture helper. Clean-up reads the finished files back into session records and turns
 * them into one metadata entry.
 */
#include <strovel/compat/DeviceRecorders.h>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/ExternalDeviceRecorder.h>
#include <strovel/DeviceRecorders/LegacyDisplayRecorder.h>
#include <strovel/DeviceRecorders/WebcamRecorder.h>
#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/EngineRecorder.h>
#include <strovel/compat/RetryOnError.h>

namespace strovel::compat {

namespace {

// Works on a copy, so the caller's logger keeps its level. A channel without a level of its own
// inherits the caller's. The cast takes the number over as it is, so Level must number its values
// as LogLevel does.
template <class Level>
platform::log::Logger recorderLogger(const platform::log::Logger& logger, const std::string& id,
                                     const std::optional<Level>& level) {
  auto copy = logger;
  if (level) copy.setLogLevel(static_cast<platform::log::LogLevel>(*level));
  return withMetadata(copy, {{"id", id}});
}

}  // namespace

std::shared_ptr<Recorder> makeWebcamRecorder(std::string id, configuration::Webcam configuration,
                                             std::filesystem::path outputDirectory,
                                             const platform::log::Logger& logger,
                                             CameraCaptureBackend backend) {
  const std::string source = "WebcamRecorder: " + id;
  const auto recorderLog = recorderLogger(logger, id, configuration.logLevel);
  // The engine reports aborts to this object and EngineRecorder::cleanup() asks it for them, so
  // both must hold the same one.
  auto abort = std::make_shared<RecorderAbort>(recorderLog, source);
  auto newer = WebcamRecorder::make(id, configuration, std::move(outputDirectory), logger,
                                    std::move(backend), olderEngine(abort));
  EngineRecorder::Parts parts;
  parts.id = id;
  parts.setup = [newer] { newer->setup(); };
  parts.prepare = [newer](std::shared_ptr<Session> session) {
    newer->helper()->prepare(std::move(session), false, nullptr);
  };
  // Runs after this function has returned, hence the copies of id, configuration and logger; the
  // captured newer keeps the recorder alive until then.
  parts.cleanup = [newer, id, configuration, recorderLog, source] {
    // Read before engineSessionRecords cleans the engine up; the same two values then go into the
    // record of each session.
    const double frameRate = newer->deviceFrameRate();
    const Size size = newer->videoSize();
    return engineEntry<Metadata::Webcam>(
        id, configuration,
        engineSessionRecords<Metadata::WebcamSession>(*newer->helper(), recorderLog, source,
                                                      [&](Metadata::WebcamSession& record) {
                                                        record.deviceFrameRate = frameRate;
                                                        record.videoSize = size;
                                                      }));
  };
  return std::make_shared<EngineRecorder>(std::move(parts), std::move(abort));
}

std::shared_ptr<Recorder> makeLegacyDisplayRecorder(std::string id,
                                                    configuration::LegacyDisplay configuration,
                                                    std::filesystem::path outputDirectory,
                                                    const platform::log::Logger& logger) {
  const std::string source = "LegacyDisplayRecorder: " + id;
  const auto recorderLog = recorderLogger(logger, id, configuration.logLevel);
  auto abort = std::make_shared<RecorderAbort>(recorderLog, source);
  auto newer = LegacyDisplayRecorder::make(id, configuration, std::move(outputDirectory), logger,
                                           {}, olderEngine(abort));
  EngineRecorder::Parts parts;
  parts.id = id;
  parts.setup = [newer] { newer->setup(); };
  parts.prepare = [newer](std::shared_ptr<Session> session) {
    newer->helper()->prepare(std::move(session), false, nullptr);
  };
  parts.cleanup = [newer, id, configuration, recorderLog, source] {
    const auto& output = newer->output();
    // The fill callback may refer to locals, as it is called only while engineSessionRecords runs.
    // Each session gets the same rate, bounds and scale.
    return engineEntry<Metadata::LegacyDisplay>(
        id, configuration,
        engineSessionRecords<Metadata::LegacyDisplaySession>(
            *newer->helper(), recorderLog, source, [&](Metadata::LegacyDisplaySession& record) {
              record.displayRefreshRate = output.displayRefreshRate;
              const auto& b = output.recordBounds;
              record.bounds = Bounds{b.x, b.y, b.width, b.height};
              record.recordingScale = output.recordingScale;
            }));
  };
  return std::make_shared<EngineRecorder>(std::move(parts), std::move(abort));
}

std::shared_ptr<Recorder> makeExternalDeviceRecorder(std::string id,
                                                     configuration::ExternalDevice configuration,
                                                     std::filesystem::path outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     double retryDelaySeconds) {
  const std::string source = "ExternalDeviceRecorder: " + id;
  const auto recorderLog = recorderLogger(logger, id, configuration.logLevel);
  auto abort = std::make_shared<RecorderAbort>(recorderLog, source);
  ExternalDeviceRecorder::OlderVariant older;
  older.engine = olderEngine(abort);
  // The delay is copied, since the callback outlives this function. retryOnError hands over two
  // numbers, of which only the attempt is passed on.
  older.retry = [retryDelaySeconds](const auto& tryOnce) {
    return retryOnError(ExternalDeviceRecorder::kMaxAttempts, retryDelaySeconds,
                        [&](int attempt, int) { return tryOnce(attempt); });
  };
  auto newer = ExternalDeviceRecorder::make(id, configuration, std::move(outputDirectory), logger,
                                            {}, retryDelaySeconds, std::move(older));
  // Both later steps dereference the helper, so they look for it first and throw this when there
  // is none.
  const StrovelError lost(StrovelError::ErrorType::internalError, "Lost reference to helper.");
  EngineRecorder::Parts parts;
  parts.id = id;
  parts.setup = [newer] { newer->setup(); };
  parts.prepare = [newer, lost](std::shared_ptr<Session> session) {
    if (!newer->helper()) throw lost;
    newer->helper()->prepare(std::move(session), false, nullptr);
  };
  parts.cleanup = [newer, lost, id, configuration, recorderLog, source] {
    if (!newer->helper()) throw lost;
    auto& helper = *newer->helper();
    // Nothing is filled in yet: the first frame's size is fetched after clean-up, and the loop
    // below adds it to the finished records.
    auto records = engineSessionRecords<Metadata::ExternalDeviceVideoSession>(
        helper, recorderLog, source, [](Metadata::ExternalDeviceVideoSession&) {});
    const auto size = helper.initialDimensions();
    // Without a first frame's size no entry is made, even when the list of records is empty: the
    // error goes out instead.
    if (!size) {
      recorderLog.error("Missing initialDimensions in helper", {}, source);
      throw StrovelError(
          StrovelError::ErrorType::internalError,
          "Cannot create metadata for ExternalDeviceRecorder, missing initialDimensions.");
    }
    for (auto& record : records.first) {
      // Set first, since the orientation is worked out from it.
      record.videoSize = Size{double(size->width), double(size->height)};
      record.videoOrientation =
          Metadata::ExternalDeviceVideoSession::orientationOf(record.videoSize);
    }
    // The pair still carries the failure of a lost session, so engineEntry can report it along
    // with the sessions kept.
    return engineEntry<Metadata::ExternalDevice>(id, configuration, std::move(records));
  };
  return std::make_shared<EngineRecorder>(std::move(parts), std::move(abort));
}

}  // namespace strovel::compat
