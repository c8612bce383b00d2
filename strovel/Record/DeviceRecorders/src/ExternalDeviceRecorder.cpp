/*
 * Records an external device through two capture helpers, one for video and one for audio, with
 * the sound also handed to a live renderer. setup() waits for the device, opens its inputs and
 * starts the helpers; prepare() then ties them to a session, and cleanup() stops them and returns
 * the final metadata. While recording, the helpers' session callbacks feed a locked updater, which
 * sends out complete metadata once both media have reported. When an older variant is given,
 * set-up takes a separate path that creates a video helper alone.
 */
#include <strovel/DeviceRecorders/ExternalDeviceRecorder.h>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/CameraCaptureBackend.h>
#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/DeviceOutputSettingsAssistant.h>
#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

namespace {

namespace media = platform::media;
using platform::capture::CaptureDevice;

// The device not listed within the wait (or gone again by the last lookup) refuses the
// recording with the device error itself, as the recorder's own error record rather than an
// uncaught one: "internalError" with the message DeviceError.cantFindDevice("<id>").
StrovelError missingDevice(const std::string& deviceId) {
  return StrovelError::internal(DeviceError::cantFindDevice(deviceId).localizedDescription());
}

}  // namespace

std::shared_ptr<ExternalDeviceRecorder> ExternalDeviceRecorder::make(
    std::string id, configuration::ExternalDevice configuration,
    std::filesystem::path outputDirectory, const platform::log::Logger& logger,
    ExternalDeviceCaptureBackend backend, double checkIntervalSeconds,
    std::optional<OlderVariant> older) {
  // Gaps must be filled before the access check below, since calling an empty std::function throws
  // std::bad_function_call. The recorder is built before that check so that a refusal can be
  // logged with its own logger and source name.
  backend = backend.completed();
  std::shared_ptr<ExternalDeviceRecorder> recorder(new ExternalDeviceRecorder(
      std::move(id), std::move(configuration), std::move(outputDirectory), logger,
      std::move(backend), checkIntervalSeconds, std::move(older)));
  auto& r = *recorder;
  if (!r.backend_.accessGranted()) {
    r.logger_.debug("Checking camera authorization status.", {}, r.loggerSource_);
    throw cameraAccessRefusal();
  }
  r.logger_.notice("Camera access is authorized.", {}, r.loggerSource_);
  return recorder;
}

ExternalDeviceRecorder::ExternalDeviceRecorder(std::string id,
                                               configuration::ExternalDevice configuration,
                                               std::filesystem::path outputDirectory,
                                               const platform::log::Logger& logger,
                                               ExternalDeviceCaptureBackend backend,
                                               double checkIntervalSeconds,
                                               std::optional<OlderVariant> older)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      outputDirectory_(std::move(outputDirectory)),
      logger_([&] {
        // The level is changed on a copy, so the caller's logger keeps its own. The lambda reads
        // the members configuration_ and id_ because the parameters have been moved from, so both
        // members must stay declared ahead of logger_.
        auto copy = logger;
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return withMetadata(copy, {{"id", id_}});
      }()),
      loggerSource_("ExternalDeviceRecorder: " + id_),
      backend_(std::move(backend)),
      checkIntervalSeconds_(checkIntervalSeconds),
      older_(std::move(older)) {}

// Both paths read the same device list and give an empty result when nothing is found; the older
// variant differs in the lookup function and its timeout message.
std::optional<CaptureDevice> ExternalDeviceRecorder::lookUp(const std::string& deviceId) {
  if (older_) {
    return directDevice(backend_.devices, deviceId,
                        "Timeout accessing external device AVCaptureDevice: ", logger_);
  }
  return strovel::device(backend_.devices, deviceId, logger_, loggerSource_);
}

// Makes one lookup and logs its outcome. It neither waits nor throws, so waitForDevice() and the
// older variant's retry can each decide what a miss means.
std::optional<CaptureDevice> ExternalDeviceRecorder::checkAvailability(int attempt) {
  const platform::log::Metadata facts{{"deviceId", configuration_.deviceId},
                                      {"attempt", std::to_string(attempt)},
                                      {"maxAttempts", std::to_string(kMaxAttempts)}};
  logger_.debug("Checking availability of external device.", facts, loggerSource_);
  auto device = lookUp(configuration_.deviceId);
  if (device) {
    logger_.info("External device is available.", facts, loggerSource_);
  } else {
    logger_.warning("External device unavailable.", facts, loggerSource_);
  }
  return device;
}

// Returns at the first successful check. A device that never appears costs kMaxAttempts waits
// before the device error is thrown; with an interval of 0.5 s and 6 attempts that is about 3 s,
// plus the time of the lookups.
CaptureDevice ExternalDeviceRecorder::waitForDevice() {
  // The interval is a fractional number of seconds, so it is converted to whole clock ticks; 0.5
  // becomes 500 ms.
  const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(checkIntervalSeconds_));
  // Checks 0 to 5 with a wait after each failed one, then a last check 6.
  for (int attempt = 0; attempt <= kMaxAttempts; ++attempt) {
    if (auto device = checkAvailability(attempt)) return *device;
    // Leaves before the sleep, as no further check would follow it.
    if (attempt == kMaxAttempts) break;
    platform::concurrency::sleepFor(wait);
    // Looked at right after the wait, so a cancelled set-up ends with CancellationError and not
    // with another lookup or a missing-device error.
    if (platform::concurrency::isCurrentTaskCancelled()) {
      throw platform::concurrency::CancellationError();
    }
  }
  throw missingDevice(configuration_.deviceId);
}

// The older variant's set-up: it does not switch on DAL devices, leaves the pace of the checks to
// older_->retry, and builds one helper for video on the engine the variant supplies. That helper
// gets the plain id, without the "-video" suffix used by setup().
void ExternalDeviceRecorder::setupOlder() {
  older_->retry([this](int attempt) {
    if (auto device = checkAvailability(attempt)) return *device;
    // An attempt tells retry that it failed by throwing; a found device is returned.
    throw missingDevice(configuration_.deviceId);
  });
  const std::string& deviceId = configuration_.deviceId;
  logger_.debug("Creating AVCaptureDevice for device.", {{"deviceId", deviceId}}, loggerSource_);
  // Looks the device up afresh, since it may have gone since the successful check.
  auto device = lookUp(deviceId);
  if (!device) throw missingDevice(deviceId);
  logger_.notice("Created AVCaptureDevice for device.",
                 {{"deviceId", deviceId},
                  {"modelId", device->modelID},
                  {"localizedName", device->localizedName},
                  {"isConnected", "true"},
                  {"isSuspended", device->isSuspended ? "true" : "false"},
                  {"isInUseByAnotherApplication", "false"},
                  {"activeVideoMaxFrameDuration", "0"}},
                 loggerSource_);
  auto inputs = backend_.openInputs(*device);
  // The audio input is not needed on this path, so a device without one is still accepted.
  if (!inputs || !inputs->video) throw missingDevice(deviceId);
  auto assistant =
      DeviceOutputSettingsAssistant::make(DeviceOutputSettingsAssistant::kPreset3840x2160);
  if (!assistant) {
    logger_.error("Can't create AVOutputSettingsAssistant with .preset3840x2160", {},
                  loggerSource_);
    throw StrovelError::internal("Can't setup AVOutputSettingsAssistant");
  }
  auto videoSettings = assistant->videoSettings();
  if (!videoSettings) {
    logger_.error("AVOutputSettingsAssistant has no videoSettings", {}, loggerSource_);
    throw StrovelError::internal("AVOutputSettingsAssistant has no videoSettings");
  }
  // videoSettings() always fills in colour properties; they are taken out again so that the writer
  // settings carry none.
  videoSettings->colorProperties.reset();
  logger_.debug("Creating VideoCaptureSession", {}, loggerSource_);
  AssetWriterSettings videoWriter{media::MediaType::video, *videoSettings};
  auto video = CaptureHelper::make(id_, inputs->video, false, true, videoWriter, outputDirectory_,
                                   true, false, false, UserMessage::noFramesExternalDeviceTryUnlock,
                                   nullptr, nullptr, logger_, older_->engine);
  try {
    video->setup();
  } catch (...) {
    // A second failure during cleanup is swallowed here, so the bare throw below passes on the
    // original set-up error. videoHelper_ is still unset at this point, which is why the local
    // helper has to be cleaned.
    try {
      video->cleanup();
    } catch (...) {
    }
    throw;
  }
  videoHelper_ = video;
  logger_.notice("Setup complete", {}, loggerSource_);
}

// The steps depend on each other: DAL devices are enabled before the wait, inputs and settings are
// checked before a helper is started, and video runs before audio is built. A failure in the audio
// helper therefore has to undo the video helper as well.
void ExternalDeviceRecorder::setup() {
  if (older_) {
    setupOlder();
    return;
  }
  logger_.debug("Enabling DAL devices...", {}, loggerSource_);
  // Has to come before the wait: macOS lists screen-capture devices attached by cable only after
  // DAL access is on, and they can take a moment to appear. The system backend throws
  // EnableDALError here for a non-zero status.
  backend_.enableDAL();
  logger_.notice("Enabled DAL devices.", {}, loggerSource_);

  // Used only as a gate. The device it returns is dropped and looked up again below, so the one
  // opened is from the latest listing.
  waitForDevice();
  const std::string& deviceId = configuration_.deviceId;
  logger_.debug("Finding AVCaptureDevice", {{"deviceId", deviceId}}, loggerSource_);
  auto device = lookUp(deviceId);
  if (!device) throw missingDevice(deviceId);
  logger_.notice("Created AVCaptureDevice for device.",
                 {{"deviceId", deviceId},
                  {"modelId", device->modelID},
                  {"localizedName", device->localizedName},
                  {"isConnected", "true"},
                  {"isSuspended", device->isSuspended ? "true" : "false"},
                  {"isInUseByAnotherApplication", "false"},
                  {"activeVideoMaxFrameDuration", "0"}},
                 loggerSource_);

  auto inputs = backend_.openInputs(*device);
  // Both inputs are required here; a device that offers just one of them is treated as missing.
  if (!inputs || !inputs->video || !inputs->audio) throw missingDevice(deviceId);

  auto assistant =
      DeviceOutputSettingsAssistant::make(DeviceOutputSettingsAssistant::kPreset3840x2160);
  if (!assistant) {
    logger_.error("Can't create AVOutputSettingsAssistant with .preset3840x2160", {},
                  loggerSource_);
    throw StrovelError::internal("Can't setup AVOutputSettingsAssistant");
  }
  // No source format or frame duration was given to the assistant, so this yields the preset's
  // full 3840x2160 and no frame rate.
  auto videoSettings = assistant->videoSettings();
  if (!videoSettings) {
    logger_.error("AVOutputSettingsAssistant has no videoSettings", {}, loggerSource_);
    throw StrovelError::internal("AVOutputSettingsAssistant has no videoSettings");
  }
  videoSettings->colorProperties.reset();
  auto audioSettings = assistant->audioSettings();
  if (!audioSettings) {
    logger_.error("AVOutputSettingsAssistant has no audioSettings", {}, loggerSource_);
    throw StrovelError::internal("AVOutputSettingsAssistant has no audioSettings");
  }

  logger_.debug("Creating VideoCaptureSession", {}, loggerSource_);
  AssetWriterSettings videoWriter{media::MediaType::video, *videoSettings};
  // The suffixes "-video" and "-audio" keep the two helpers' ids apart, and the added mediaType
  // does the same for their log lines.
  auto video =
      CaptureHelper::make(id_ + "-video", inputs->video, false, true, videoWriter, outputDirectory_,
                          true, false, false, UserMessage::noFramesExternalDeviceTryUnlock, nullptr,
                          nullptr, withMetadata(logger_, {{"mediaType", "video"}}));
  try {
    video->setup();
  } catch (...) {
    // Its capture may run already: stop it before the failure goes on.
    try {
      video->cleanup();
    } catch (...) {
    }
    throw;
  }
  // Set only after its set-up succeeded. From here on stopStarted() can find and stop the video
  // helper if the audio helper fails.
  videoHelper_ = video;

  logger_.debug("Creating AudioRenderer for live playback through the default speaker.", {},
                loggerSource_);
  const auto audioLogger = withMetadata(logger_, {{"mediaType", "audio"}});
  // Made before the audio helper, which takes it as an argument, and kept in a member so that
  // stopStarted() can stop it.
  audioRenderer_ = backend_.makeRenderer(id_ + "-audio", audioLogger);
  logger_.notice("Created AudioRenderer for live playback through the default speaker.", {},
                 loggerSource_);

  logger_.debug("Creating AudioCaptureSession", {}, loggerSource_);
  // Declared outside the try block so the handler can reach it. It is still null there if make()
  // itself threw, and set if setup() did.
  std::shared_ptr<CaptureHelper> audio;
  try {
    AssetWriterSettings audioWriter{media::MediaType::audio, *audioSettings};
    audio = CaptureHelper::make(
        id_ + "-audio", inputs->audio, true, false, audioWriter, outputDirectory_, false, false,
        false, UserMessage::noFramesExternalDeviceTryUnlock, nullptr, audioRenderer_, audioLogger);
    audio->setup();
  } catch (...) {
    stopStarted(audio);
    throw;
  }
  audioHelper_ = audio;
  logger_.notice("Setup complete", {}, loggerSource_);
}

// Undoes a half-finished set-up: audio helper, then video helper, then renderer. Each cleanup has
// its own try block, so a failure in the first does not keep the second from being stopped, and
// null helpers are skipped.
void ExternalDeviceRecorder::stopStarted(const std::shared_ptr<CaptureHelper>& audio) noexcept {
  for (const auto& engine : {audio, videoHelper_}) {
    if (!engine) continue;
    try {
      engine->cleanup();
    } catch (...) {
      // The set-up's own failure is the one reported.
    }
  }
  if (audioRenderer_) audioRenderer_->stop();
}

// Needs both helpers from set-up and a known picture size. These are checked before any callback
// is installed, so a refusal leaves the helpers unprepared.
void ExternalDeviceRecorder::prepare(std::shared_ptr<Session> session,
                                     UpdateMetadata updateMetadata) {
  if (!videoHelper_ || !audioHelper_) throw StrovelError::internal("Lost reference to helpers.");
  const auto size = videoHelper_->initialDimensions();
  if (!size) {
    logger_.error("Missing initialDimensions in helper", {}, loggerSource_);
    throw StrovelError::internal(
        "Cannot create metadata for ExternalDeviceRecorder, missing initialDimensions.");
  }
  // The callbacks hold a weak pointer because the recorder owns the updater and helpers that
  // receive them; a strong one could keep the recorder alive through its own members. This needs
  // the recorder to be owned by a shared_ptr, as make() arranges.
  std::weak_ptr<ExternalDeviceRecorder> weak = weak_from_this();
  // Installed before the helpers are prepared, because an update that arrives without a handler is
  // stored but not sent.
  metadataUpdater_.setHandler(
      [weak, updateMetadata](const std::vector<metadata::ExternalDeviceVideoSession>& video,
                             const std::vector<metadata::ExternalDeviceAudioSession>& audio) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(video, audio));
      });
  // The size is captured by value, so each live video record carries the dimensions read above.
  videoHelper_->prepare(session, true,
                        [weak, size = *size](std::int64_t index, const SessionWriter::Output& o) {
                          if (auto self = weak.lock()) {
                            self->metadataUpdater_.updateVideoSession(self->videoRecord(o, size),
                                                                      static_cast<int>(index));
                          }
                        });
  // This is the last use of session, so it is moved. The video helper has to be prepared first,
  // while the pointer is still filled.
  audioHelper_->prepare(
      std::move(session), true, [weak](std::int64_t index, const SessionWriter::Output& o) {
        if (auto self = weak.lock()) {
          self->metadataUpdater_.updateAudioSession(self->audioRecord(o), static_cast<int>(index));
        }
      });
}

// Unlike prepare() and cleanup(), this accepts missing helpers and simply skips them, so it may be
// called before set-up has finished.
void ExternalDeviceRecorder::sessionEndedInvokeMetadataUpdate() {
  if (videoHelper_) videoHelper_->completeSessionsAndInvokeUpdateMetadata();
  if (audioHelper_) audioHelper_->completeSessionsAndInvokeUpdateMetadata();
}

// Builds the final metadata from the outputs the helpers return, not from the records gathered by
// the updater. It throws if either helper is missing.
Metadata::RecorderOutput ExternalDeviceRecorder::cleanup() {
  if (!videoHelper_ || !audioHelper_) throw StrovelError::internal("Lost reference to helpers.");
  // Both engines are cleaned, whatever the first one does; its failure is reported after.
  std::exception_ptr failure;
  std::vector<SessionWriter::Output> videoOutputs, audioOutputs;
  try {
    videoOutputs = videoHelper_->cleanup();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    audioOutputs = audioHelper_->cleanup();
  } catch (...) {
    // The first failure is kept: if both helpers throw, the video helper's error is the one
    // reported.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  logger_.debug("Returning Metadata from cleanup", {}, loggerSource_);
  // Read after both helpers have been cleaned, so a missing size fails the metadata but does not
  // leave a helper running.
  const auto size = videoHelper_->initialDimensions();
  if (!size) {
    logger_.error("Missing initialDimensions in helper", {}, loggerSource_);
    throw StrovelError::internal(
        "Cannot create metadata for ExternalDeviceRecorder, missing initialDimensions.");
  }
  std::vector<metadata::ExternalDeviceVideoSession> video;
  for (const auto& o : videoOutputs) video.push_back(videoRecord(o, *size));
  std::vector<metadata::ExternalDeviceAudioSession> audio;
  for (const auto& o : audioOutputs) audio.push_back(audioRecord(o));
  return recorderOutput(std::move(video), std::move(audio));
}

metadata::ExternalDeviceVideoSession ExternalDeviceRecorder::videoRecord(
    const SessionWriter::Output& output, const CaptureHelper::Dimensions& size) const {
  metadata::ExternalDeviceVideoSession record;
  // Stores the bare file name, not the path: "/out/a.mov" becomes "a.mov".
  record.outputFilename = output.outputURL.filename().string();
  record.videoSize = Size{double(size.width), double(size.height)};
  record.videoOrientation = metadata::ExternalDeviceVideoSession::orientationOf(record.videoSize);
  // changesFilename stays at its default when the session wrote no metadata file.
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.timing = sessionTiming(output);
  return record;
}

metadata::ExternalDeviceAudioSession ExternalDeviceRecorder::audioRecord(
    const SessionWriter::Output& output) const {
  metadata::ExternalDeviceAudioSession record;
  record.outputFilename = output.outputURL.filename().string();
  record.timing = sessionTiming(output);
  return record;
}

// Shared by the live updates and cleanup(), so both deliver the same structure: id, a copy of the
// configuration, and the full lists of sessions.
Metadata::RecorderOutput ExternalDeviceRecorder::recorderOutput(
    std::vector<metadata::ExternalDeviceVideoSession> video,
    std::vector<metadata::ExternalDeviceAudioSession> audio) const {
  metadata::ExternalDevice device;
  device.id = id_;
  device.configuration = configuration_;
  device.sessions = std::move(video);
  device.audioSessions = std::move(audio);
  return Metadata::RecorderOutput(std::move(device));
}

// Takes the same lock as the updates, so a handler is never replaced while report() is calling it.
void ExternalDeviceRecorder::MetadataUpdater::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ExternalDeviceRecorder::MetadataUpdater::updateVideoSession(
    metadata::ExternalDeviceVideoSession record, int index) {
  std::lock_guard lock(mutex_);
  // The map is created by the first record, which lets report() tell "no video yet" from a started
  // list.
  if (!video_) video_.emplace();
  // The session index is the key, so a later report for the same session replaces the earlier one:
  // index 0 sent twice leaves one record, the newer.
  video_->insert_or_assign(index, std::move(record));
  report();
}

void ExternalDeviceRecorder::MetadataUpdater::updateAudioSession(
    metadata::ExternalDeviceAudioSession record, int index) {
  std::lock_guard lock(mutex_);
  if (!audio_) audio_.emplace();
  audio_->insert_or_assign(index, std::move(record));
  report();
}

// Expects the caller to hold mutex_, and calls the handler under it, so updates go out one at a
// time and a handler must not call back into the updater. Each call sends all records so far:
// video 0 alone sends nothing, audio 0 then sends one of each, and video 1 sends two video records
// and one audio record.
void ExternalDeviceRecorder::MetadataUpdater::report() {
  // Nothing goes out until both engines have reported a session.
  if (!video_ || !audio_ || !handler_) return;
  std::vector<metadata::ExternalDeviceVideoSession> video;
  for (const auto& [index, record] : *video_) video.push_back(record);
  std::vector<metadata::ExternalDeviceAudioSession> audio;
  for (const auto& [index, record] : *audio_) audio.push_back(record);
  handler_(video, audio);
}

}  // namespace strovel
