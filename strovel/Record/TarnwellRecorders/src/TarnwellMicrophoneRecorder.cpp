/*
 * Joins a capture engine, a silence detector and a device observer into one recorder. make()
 * builds and connects them, setup() starts them, prepare() attaches a session, and cleanup() ends
 * the engine and returns the metadata. Finished sessions flow from the engine through the metadata
 * updater to the conductor's handler. Silence events flow from the detector to a log entry and a
 * line on the standard-output queue. The callbacks hold the recorder weakly, because the recorder
 * owns the parts that call them.
 */
#include <strovel/TarnwellRecorders/TarnwellMicrophoneRecorder.h>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/SilentAudioResumed.h>
#include <strovel/Output/SilentAudioStarted.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/TarnwellRecorders/MicrophoneRecords.h>
#include <strovel/TarnwellRecorders/MicrophoneSetup.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

namespace {

std::string detectorName(SilenceKind kind) {
  return kind == SilenceKind::pureZero ? "pureZero" : "noSamples";
}

// Moves a time on the uptime clock to milliseconds since the process started. With a start at
// 100.0 s, an event at 105.5 s gives 5500; a time before the start gives a negative number.
double processTimeMs(double uptimeSeconds) {
  return (uptimeSeconds - Globals::processStart()) * 1000.0;
}

}  // namespace

// The order matters: permission is checked before any device lookup, and the detector exists
// before the engine that receives it. An exception from any step destroys the partly built
// recorder, whose destructor copes with an observer that was not yet made.
std::shared_ptr<TarnwellMicrophoneRecorder> TarnwellMicrophoneRecorder::make(
    std::string id, configuration::Microphone configuration, std::filesystem::path outputDirectory,
    NDJSONWriter& stdOutWriter, const platform::log::Logger& logger,
    MicrophoneCaptureBackend backend) {
  // Parts the caller left empty are filled in first, so everything below can call the backend
  // without checking.
  backend = backend.completed();
  std::shared_ptr<TarnwellMicrophoneRecorder> recorder(new TarnwellMicrophoneRecorder(
      std::move(id), std::move(configuration), stdOutWriter, logger));
  auto& r = *recorder;
  // Refers to the recorder's own copy, since the configuration argument has been moved from by
  // now.
  const std::string& deviceId = r.configuration_.deviceId;

  checkMicrophoneAccess(backend);
  const FoundMicrophone microphone = findMicrophone(backend, deviceId, r.logger_, r.loggerSource_);

  r.logger_.debug("Registering observation for AVCaptureDevice.activeFormat");
  std::weak_ptr<TarnwellMicrophoneRecorder> weak = recorder;
  r.microphoneDeviceActiveFormatObservation_ = backend.observeActiveFormat(
      microphone.device, [weak, uid = microphone.device.uniqueID](const MicrophoneFormat& now) {
        // If the recorder is already being destroyed the lock gives null and the change is
        // dropped. A change is only logged: the writer settings stay as they were made from the
        // first format.
        auto self = weak.lock();
        if (!self) return;
        // Nothing holds the device exclusively on this system, so the change is always logged.
        self->logger_.warning("Active format of microphone device changed",
                              {{"deviceId", uid}, {"activeFormat", now.description()}});
      });

  auto input = backend.makeInput(microphone.device);
  AssetWriterSettings writerSettings =
      microphoneWriterSettings(microphone, deviceId, r.logger_, r.loggerSource_);

  r.halObserver_ = backend.makeObserver(deviceId, r.logger_, r.loggerSource_);
  r.silenceDetector_ = std::make_shared<AudioSilenceDetector>(
      platform::media::MediaTime(1, 1), Globals::systemLaunch(),
      [weak](const AudioSilenceDetector::StartedEvent& e) {
        if (auto self = weak.lock()) self->silenceStarted(e);
      },
      [weak](const AudioSilenceDetector::ResumedEvent& e) {
        if (auto self = weak.lock()) self->silenceResumed(e);
      });

  r.logger_.debug("Creating CaptureHelper", {}, r.loggerSource_);
  r.assetWriterSettings_ = writerSettings;
  r.helper_ = CaptureHelper::make(r.id_, std::move(input), true, false, writerSettings,
                                  std::move(outputDirectory), false, false, false,
                                  UserMessage::noFramesMicrophoneTryDifferentMicrophone,
                                  r.silenceDetector_, nullptr, r.logger_);
  return recorder;
}

TarnwellMicrophoneRecorder::TarnwellMicrophoneRecorder(std::string id,
                                                       configuration::Microphone configuration,
                                                       NDJSONWriter& stdOutWriter,
                                                       const platform::log::Logger& logger)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        // Reads id_ and configuration_, which are already initialised because the class declares
        // them before logger_. Moving logger_ above them in the class would make this read unset
        // members.
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return copy;
      }()),
      loggerSource_("TarnwellMicrophoneRecorder: " + id_),
      stdOutWriter_(stdOutWriter),
      stdOutQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "TarnwellMicrophoneRecorder.StdOut")) {}

// Also runs for a recorder that was never cleaned up, or that make() abandoned halfway, hence the
// check for a missing observer.
TarnwellMicrophoneRecorder::~TarnwellMicrophoneRecorder() {
  microphoneDeviceActiveFormatObservation_.cancel();
  if (halObserver_) halObserver_->stop();
  // The queued lines refer to the writer, which outlives the recorder: let them go out.
  stdOutQueue_->sync([] {});
}

// Call after make() and before cleanup(), which gives the engine away. The observer starts only
// once the engine's setup has succeeded.
void TarnwellMicrophoneRecorder::setup() {
  helper_->setup();
  if (halObserver_) halObserver_->start();
}

void TarnwellMicrophoneRecorder::prepare(std::shared_ptr<Session> session,
                                         UpdateMetadata updateMetadata) {
  std::weak_ptr<TarnwellMicrophoneRecorder> weak = weak_from_this();
  // Set before the engine is prepared, so that the first finished session already finds a handler.
  // The handler wraps the sessions it is given in a complete entry with the id and configuration.
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::MicrophoneSession>& sessions) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  helper_->prepare(std::move(session), true,
                   [weak](std::int64_t index, const SessionWriter::Output& output) {
                     // Each finished session is filed under its index, and the updater passes the
                     // collected sessions on to the handler above.
                     if (auto self = weak.lock()) {
                       self->metadataUpdater_.updateSession(self->sessionRecord(output),
                                                            static_cast<int>(index));
                     }
                   });
}

void TarnwellMicrophoneRecorder::sessionEndedInvokeMetadataUpdate() {
  helper_->completeSessionsAndInvokeUpdateMetadata();
}

Metadata::RecorderOutput TarnwellMicrophoneRecorder::cleanup() {
  // The engine goes with the clean-up, its threads joined: the program keeps its recorders
  // until it ends.
  const std::shared_ptr<CaptureHelper> engine = std::move(helper_);
  // The move above has emptied helper_, so a second clean-up arrives here and throws instead of
  // ending the engine twice.
  if (!engine) {
    throw StrovelError(StrovelError::ErrorType::internalError, "The recorder was cleaned up.");
  }
  std::vector<SessionWriter::Output> outputs;
  try {
    // Silence events can still arrive while the engine ends. The observer is therefore stopped
    // afterwards on both paths, and those events can still take a snapshot from it.
    outputs = engine->cleanup();
  } catch (...) {
    if (halObserver_) halObserver_->stop();
    throw;
  }
  if (halObserver_) halObserver_->stop();
  logger_.debug("Returning Metadata from cleanup.", {}, loggerSource_);
  std::vector<metadata::MicrophoneSession> sessions;
  for (const auto& output : outputs) sessions.push_back(sessionRecord(output));
  logger_.info("Returning Metadata from cleanup.", {}, loggerSource_);
  // Lines made before the end go out before the recorder reports it.
  stdOutQueue_->sync([] {});
  return recorderOutput(std::move(sessions));
}

// Runs on the detector's calling thread. The device state is captured here, not when the line is
// written, so it describes the moment of detection even if standard output is slow.
void TarnwellMicrophoneRecorder::silenceStarted(const AudioSilenceDetector::StartedEvent& event) {
  message::SilentAudioStarted line;
  line.source = id_;
  if (halObserver_) line.hal = halObserver_->snapshot();
  line.detector = event.kind;
  line.unixStartMs = event.unixMs;
  line.processTimeStartMs = processTimeMs(event.ptsSeconds);
  logger_.notice(event.kind == SilenceKind::pureZero
                     ? "Detected silent audio (all-zero PCM) from microphone source."
                     : "Microphone source stopped delivering audio samples.",
                 {{"unixStartMs", secondsText(line.unixStartMs)},
                  {"processTimeStartMs", secondsText(line.processTimeStartMs)},
                  {"detector", detectorName(event.kind)}},
                 loggerSource_);
  writeLine(line);
}

// Carries both ends of the silence, so a reader can use this line without having kept the one that
// announced the start. The device state is the one at resumption.
void TarnwellMicrophoneRecorder::silenceResumed(const AudioSilenceDetector::ResumedEvent& event) {
  message::SilentAudioResumed line;
  line.source = id_;
  if (halObserver_) line.hal = halObserver_->snapshot();
  line.detector = event.kind;
  line.unixStartMs = event.startedUnixMs;
  line.unixEndMs = event.endedUnixMs;
  line.processTimeStartMs = processTimeMs(event.startedPtsSeconds);
  line.processTimeEndMs = processTimeMs(event.endedPtsSeconds);
  line.durationMs = event.durationMs;
  logger_.notice(event.kind == SilenceKind::pureZero
                     ? "Microphone source resumed delivering non-zero PCM."
                     : "Microphone source resumed delivering audio samples.",
                 {{"unixStartMs", secondsText(line.unixStartMs)},
                  {"unixEndMs", secondsText(line.unixEndMs)},
                  {"processTimeStartMs", secondsText(line.processTimeStartMs)},
                  {"processTimeEndMs", secondsText(line.processTimeEndMs)},
                  {"durationMs", secondsText(line.durationMs)},
                  {"detector", detectorName(event.kind)}},
                 loggerSource_);
  writeLine(line);
}

// Defined in this source file, so only the calls made here can instantiate it.
template <class Line>
void TarnwellMicrophoneRecorder::writeLine(const Line& line) {
  // The line is copied into the task, but the recorder is held by a bare pointer. That is why the
  // destructor drains this queue before the members go away.
  stdOutQueue_->async([this, line] {
    try {
      stdOutWriter_.write(line);
    } catch (const std::exception&) {
      // That one line is lost; recording goes on.
    }
  });
}

metadata::MicrophoneSession TarnwellMicrophoneRecorder::sessionRecord(
    const SessionWriter::Output& output) const {
  return microphoneSessionRecord(output);
}

Metadata::RecorderOutput TarnwellMicrophoneRecorder::recorderOutput(
    std::vector<metadata::MicrophoneSession> sessions) const {
  return microphoneRecorderOutput(id_, configuration_, std::move(sessions));
}

}  // namespace strovel
