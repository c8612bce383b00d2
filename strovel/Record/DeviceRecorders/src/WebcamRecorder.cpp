/*
 * Records a camera. make() checks access, finds and opens the device, picks a format, derives the
 * encoder settings and builds the CaptureHelper that the later calls drive. Frame size and rate
 * are read once in make(), after the format is chosen, and feed both the settings and the metadata
 * of each session. Passing an older variant sets older_, which selects another device lookup and
 * bit rate setting and leaves out the format observation and the GPU timer. Those two run
 * callbacks through weak pointers and are cancelled in the destructor.
 */
#include <strovel/DeviceRecorders/WebcamRecorder.h>

#include <algorithm>

#include <platform/capture/RunningProcess.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/CameraCaptureBackend.h>
#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/DeviceOutputSettingsAssistant.h>
#include <strovel/DeviceRecorders/EngineSessions.h>
#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Utilities/CaptureUtilities.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

namespace {

namespace media = platform::media;
using platform::capture::CameraFormat;

constexpr std::uint32_t kHEVCCodecType = 0x68766331;  // 'hvc1'
constexpr auto kGPUStatsInterval = std::chrono::seconds(5);

// Text for the log only. Whatever is not Quality is taken to be AverageBitRate, and std::get would
// throw for a third alternative, so a new kind of rate control needs a branch here, in
// rateControl()'s callers and in outputSettings().
std::string describe(const std::optional<configuration::RateControl>& rate) {
  if (!rate) return "nil";
  if (const auto* q = std::get_if<configuration::RateControl::Quality>(&rate->value)) {
    return "quality(" + secondsText(q->value) + ")";
  }
  const auto& b = std::get<configuration::RateControl::AverageBitRate>(rate->value);
  return "averageBitRate(" + std::to_string(b.bitsPerSecond) + ")";
}

std::string describe(const std::optional<configuration::VideoCodec>& codec) {
  if (!codec) return "nil";
  if (const auto* h = std::get_if<configuration::VideoCodec::H264>(&codec->value)) {
    return "h264(rateControl: " + describe(h->rateControl) + ")";
  }
  return "hevc(rateControl: " +
         describe(std::get<configuration::VideoCodec::Hevc>(codec->value).rateControl) + ")";
}

std::string describe(const std::map<std::string, media::CompressionPropertyValue>& properties) {
  std::string text = "[";
  for (const auto& [key, value] : properties) {
    // A length above 1 means that an entry already follows the opening bracket, so the separator
    // goes in front of the second and later entries only.
    if (text.size() > 1) text += ", ";
    text += key + ": ";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // bool needs its own branch ahead of the numeric one, because it converts to double
          // without complaint and would be printed as a number.
          if constexpr (std::is_same_v<T, bool>) {
            text += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::string>) {
            text += v;
          } else {
            // secondsText() serves here as a plain number formatter; the values need not be times.
            text += secondsText(static_cast<double>(v));
          }
        },
        value);
  }
  return text + "]";
}

std::string describe(const std::vector<CameraFormat>& formats) {
  std::string text = "[";
  for (const auto& f : formats) text += (text.size() > 1 ? ", " : "") + f.description();
  return text + "]";
}

// Returns a reference into the codec passed in, so that codec must outlive the result. A temporary
// would leave it dangling.
const std::optional<configuration::RateControl>& rateControl(const configuration::VideoCodec& c) {
  if (const auto* h = std::get_if<configuration::VideoCodec::H264>(&c.value)) {
    return h->rateControl;
  }
  return std::get<configuration::VideoCodec::Hevc>(c.value).rateControl;
}

bool isHevc(const configuration::VideoCodec& c) {
  return std::holds_alternative<configuration::VideoCodec::Hevc>(c.value);
}

}  // namespace

// Works on a copy and leaves this backend unchanged. system() is called only when at least one
// part is missing, and parts the caller did supply are kept.
CameraCaptureBackend CameraCaptureBackend::completed() const {
  CameraCaptureBackend out = *this;
  if (accessGranted && devices && openCamera) return out;
  CameraCaptureBackend defaults = system();
  if (!out.accessGranted) out.accessGranted = defaults.accessGranted;
  if (!out.devices) out.devices = defaults.devices;
  if (!out.openCamera) out.openCamera = defaults.openCamera;
  return out;
}

// Each failing step throws, and the local shared_ptr then destroys the unfinished recorder, which
// cancels the observation if it was already registered. A returned recorder therefore has an
// opened camera and a helper.
std::shared_ptr<WebcamRecorder> WebcamRecorder::make(
    std::string id, configuration::Webcam configuration, std::filesystem::path outputDirectory,
    const platform::log::Logger& logger, CameraCaptureBackend backend,
    std::optional<CaptureHelper::OlderVariant> older) {
  backend = backend.completed();
  std::shared_ptr<WebcamRecorder> recorder(
      new WebcamRecorder(std::move(id), std::move(configuration), logger));
  auto& r = *recorder;
  // Noted now because outputSettings() needs the flag later in this function and older itself is
  // moved into the helper.
  r.older_ = older.has_value();
  const std::string& deviceId = r.configuration_.deviceId;

  if (!backend.accessGranted()) {
    r.logger_.debug("Checking camera authorization status.", {}, r.loggerSource_);
    throw cameraAccessRefusal();
  }
  r.logger_.notice("Camera access is authorized.", {}, r.loggerSource_);

  std::optional<platform::capture::CaptureDevice> device;
  // The older variant asks for the device directly and passes its own timeout text; the other one
  // goes through the shared lookup. Either may return nothing, which is handled once below.
  if (r.older_) {
    r.logger_.debug("Creating AVCaptureDevice for camera.", {{"deviceId", deviceId}},
                    r.loggerSource_);
    device = directDevice(backend.devices, deviceId,
                          "Timeout accessing webcam AVCaptureDevice: ", r.logger_);
  } else {
    r.logger_.debug("Finding AVCaptureDevice", {{"deviceId", deviceId}}, r.loggerSource_);
    // The namespace is spelled out because the local variable device hides the function of the
    // same name.
    device = strovel::device(backend.devices, deviceId, r.logger_, r.loggerSource_);
  }
  if (!device) throw DeviceError::cantFindDevice(deviceId);
  r.videoDevice_ = backend.openCamera(*device);
  // The device can be listed and still not open. A null camera is reported with the same error as
  // an unknown device.
  if (!r.videoDevice_) throw DeviceError::cantFindDevice(deviceId);
  r.deviceId_ = device->uniqueID;

  // Must run before activeFormat() is read below, since the dimensions, the frame rate and the
  // encoder settings are all derived from the format left active here.
  if (r.configuration_.maximumWidth) {
    r.selectFormat(*r.configuration_.maximumWidth);
  } else {
    r.logger_.notice("Leaving active format for AVCaptureDevice untouched.",
                     {{"activeFormat", r.videoDevice_->activeFormat().description()}},
                     r.loggerSource_);
  }

  // Continuity cameras do not exist here.
  const bool isContinuityCamera = false;
  const CameraFormat active = r.videoDevice_->activeFormat();
  r.logger_.notice("Created AVCaptureDevice for camera.",
                   {{"deviceId", deviceId},
                    {"modelId", device->modelID},
                    {"localizedName", device->localizedName},
                    {"isConnected", "true"},
                    {"isSuspended", device->isSuspended ? "true" : "false"},
                    {"isContinutity", isContinuityCamera ? "true" : "false"},
                    {"isInUseByAnotherApplication", "false"},
                    {"activeVideoMaxFrameDuration", secondsText(active.frameDuration)}},
                   r.loggerSource_);
  // Checked after the log entry above, so the log still shows the details of the suspended device.
  // The throw comes before an input or a helper exists.
  if (device->isSuspended) {
    const std::string message = "Webcam '" + device->modelID + "' is suspended (lid closed).";
    r.logger_.error(message, {}, r.loggerSource_);
    throw StrovelError::internal(message);
  }

  std::weak_ptr<WebcamRecorder> weak = recorder;
  if (!r.older_) {
    r.logger_.debug("Registering observation for AVCaptureDevice.activeFormat");
    // Registered after selectFormat() has made the recorder's own change, so what is observed are
    // later ones. The recorder stores the observation, and a strong pointer in the callback would
    // keep the two alive through each other.
    r.videoDeviceActiveFormatObservation_ = r.videoDevice_->observeActiveFormat([weak] {
      if (auto self = weak.lock()) self->activeFormatChanged();
    });
  }

  auto input = r.videoDevice_->makeInput();

  // Has to be set before outputSettings(), which passes these dimensions to the query for
  // supported HEVC properties.
  r.videoDimensions_ = {active.width, active.height};
  // The rate is the inverse of the frame duration: 1/30 s gives 30, and 1001/30000 s gives about
  // 29.97.
  r.deviceFrameRate_ =
      double(active.frameDuration.timescale()) / double(active.frameDuration.value());

  r.logger_.debug("Creating AVOutputSettingsAssistant to help create outputSettings", {},
                  r.loggerSource_);
  auto settings = r.outputSettings();

  r.logger_.debug("Creating CaptureHelper.", {}, r.loggerSource_);
  // An exact comparison with the localized name, so a device that reports any other spelling is
  // treated as an ordinary webcam.
  const bool isElgatoCamLink4K = device->localizedName == "Cam Link 4K";
  AssetWriterSettings writerSettings;
  writerSettings.mediaType = media::MediaType::video;
  writerSettings.outputSettings = std::move(settings);
  r.helper_ = CaptureHelper::make(
      r.id_, std::move(input), false, true, std::move(writerSettings), std::move(outputDirectory),
      false, isContinuityCamera, isElgatoCamLink4K,
      isContinuityCamera ? UserMessage::noFramesContinuityCameraTryDifferentCamera
                         : UserMessage::noFramesWebcamTryDifferentCamera,
      nullptr, nullptr, r.logger_, std::move(older));
  if (r.older_) return recorder;

  r.logger_.debug("Creating GPU stats debug timer.", {}, r.loggerSource_);
  // Fires every five seconds on the main run loop, and logs only when a usage figure could be
  // fetched. The callback locks a weak pointer, so a tick after the recorder is gone does nothing.
  r.gpuStatsTimer_ =
      platform::concurrency::RunLoop::main().scheduleRepeating(kGPUStatsInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto usage = fetchGPUUsage()) self->logger_.debug(*usage, {}, self->loggerSource_);
      });
  return recorder;
}

// configuration_ and id_ are read as members inside the lambda, the parameters being moved from
// already. Their declarations must precede those of logger_ and loggerSource_.
WebcamRecorder::WebcamRecorder(std::string id, configuration::Webcam configuration,
                               const platform::log::Logger& logger)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = logger;
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return withMetadata(copy, {{"id", id_}});
      }()),
      loggerSource_("WebcamRecorder: " + id_) {}

// With the older variant neither was registered, and the calls act on default-constructed handles.
WebcamRecorder::~WebcamRecorder() {
  videoDeviceActiveFormatObservation_.cancel();
  gpuStatsTimer_.cancel();
}

// Picks the widest format within the limit and, at that width, the highest frame rate. With 3840
// at 30 fps, 1920 at 30, 1920 at 60 and 1280 at 60 and a limit of 2000, the sort puts 3840 first
// and 1920 at 60 second; the filter drops 3840, so 1920 at 60 is chosen. Height plays no part in
// the choice.
void WebcamRecorder::selectFormat(std::int64_t maximumWidth) {
  const std::string widthText = std::to_string(maximumWidth);
  logger_.debug("Selecting format for AVCaptureDevice.",
                {{"videoDevice", deviceId_}, {"maximumWidth", widthText}}, loggerSource_);
  auto formats = videoDevice_->formats();
  // Widest first; among equal widths the shortest frame duration; else the device's order.
  std::stable_sort(formats.begin(), formats.end(), [](const auto& a, const auto& b) {
    if (a.width != b.width) return a.width > b.width;
    return a.frameDuration < b.frameDuration;
  });
  // Kept apart from the empty result below: a device without formats is an internal error, while a
  // limit below the narrowest format is the configuration's fault.
  if (formats.empty()) {
    logger_.error("AVCaptureDevice doesn't provide any formats.", {{"formats", describe(formats)}});
    throw StrovelError::internal("Webcam doesn't provide any formats.");
  }
  std::vector<CameraFormat> fitting;
  for (const auto& f : formats) {
    // A width equal to the limit fits. Copying in order keeps the sorting, which is why front() is
    // the best match.
    if (f.width <= maximumWidth) fitting.push_back(f);
  }
  if (fitting.empty()) {
    logger_.error("Can't find a format respecting maximum width.",
                  {{"formats", describe(formats)}, {"maximumWidth", widthText}});
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "No format available for webcam that respects the given maximum width.");
  }
  const CameraFormat& chosen = fitting.front();
  logger_.debug("Setting activeFormat for AVCaptureDevice.",
                {{"activeFormat", videoDevice_->activeFormat().description()},
                 {"format", chosen.description()},
                 {"maximumWidth", widthText}},
                loggerSource_);
  // The format is set while the configuration lock is held. The lock is given back on either path,
  // and an exception still reaches the caller.
  videoDevice_->lockForConfiguration();
  try {
    videoDevice_->setActiveFormat(chosen);
  } catch (...) {
    videoDevice_->unlockForConfiguration();
    throw;
  }
  videoDevice_->unlockForConfiguration();
  logger_.notice("Set activeFormat for AVCaptureDevice.",
                 {{"format", chosen.description()}, {"maximumWidth", widthText}}, loggerSource_);
}

// Starts from the settings an assistant suggests for a preset and the active format, then
// overrides single compression properties from the configuration. It needs videoDevice_,
// videoDimensions_ and older_ to be set already.
media::WriterOutputSettings WebcamRecorder::outputSettings() {
  std::optional<configuration::VideoCodec> codec = configuration_.codec;
  // The H.264 preset stands unless HEVC is asked for and the encoder query below confirms the
  // property that is needed.
  std::string_view preset = DeviceOutputSettingsAssistant::kPreset3840x2160;
  if (codec && isHevc(*codec)) {
    const auto keys = supportedCompressionPropertyKeys(kHEVCCodecType, videoDimensions_.first,
                                                       videoDimensions_.second);
    if (keys && keys->count(media::compression::kAllowOpenGOP)) {
      preset = DeviceOutputSettingsAssistant::kPresetHEVC3840x2160;
    } else {
      logger_.warning(
          "The HEVC encoder can't turn open GOPs off, recording H.264 at the preset's bit rate.",
          {}, loggerSource_);
      // Dropping the codec also drops its rate control, so the override further down is skipped
      // and the preset's bit rate remains.
      codec.reset();
    }
  }
  auto assistant = DeviceOutputSettingsAssistant::make(preset);
  if (!assistant) {
    logger_.error("Can't create AVOutputSettingsAssistant with " + std::string(preset), {},
                  loggerSource_);
    throw StrovelError::internal("Can't setup AVOutputSettingsAssistant");
  }
  const CameraFormat active = videoDevice_->activeFormat();
  assistant->setSourceVideoFormat(active.width, active.height);
  // A duration without a numeric value is left out with a warning, and the assistant then works
  // from the dimensions alone.
  if (active.frameDuration.isNumeric()) {
    assistant->setSourceVideoMinFrameDuration(active.frameDuration);
  } else {
    logger_.warning(
        "Non numeric activeVideoMinFrameDuration, will not set sourceVideoMinFrameDuration.", {},
        loggerSource_);
  }
  auto settings = assistant->videoSettings();
  if (!settings) {
    logger_.error("AVOutputSettingsAssistant has no videoSettings", {}, loggerSource_);
    throw StrovelError::internal("AVOutputSettingsAssistant has no videoSettings");
  }
  settings->colorProperties.reset();
  // A reference into settings, so the changes below end up in the returned copy.
  auto& properties = settings->compressionProperties;
  // The older variant returns from this branch. It takes averageBitRate from the configuration,
  // while the codec has influenced only the choice of preset: neither its rate control nor the
  // open GOP property is applied.
  if (older_) {
    if (const auto& bitRate = configuration_.averageBitRate) {
      logger_.debug("Setting average bit rate.",
                    {{"configuration.averageBitRate", std::to_string(*bitRate)},
                     {"AVVideoCompressionPropertiesKey", describe(properties)}},
                    loggerSource_);
      properties[media::compression::kAverageBitRate] = *bitRate;
      logger_.notice("Set average bit rate.",
                     {{"configuration.averageBitRate", std::to_string(*bitRate)},
                      {"AVVideoCompressionPropertiesKey", describe(properties)}},
                     loggerSource_);
    } else {
      logger_.info("No custom average bit rate set, keeping settings as is.",
                   {{"AVVideoCompressionPropertiesKey", describe(properties)}}, loggerSource_);
    }
    return *settings;
  }
  if (codec) {
    // Without a codec or without a rate control inside it, the rate properties the assistant
    // suggested stay untouched.
    if (const auto& rate = rateControl(*codec)) {
      if (const auto* q = std::get_if<configuration::RateControl::Quality>(&rate->value)) {
        properties[media::compression::kQuality] = q->value;
      } else {
        properties[media::compression::kAverageBitRate] =
            std::get<configuration::RateControl::AverageBitRate>(rate->value).bitsPerSecond;
      }
    }
    // This is the property whose support was checked when the preset was chosen. Turned off, it
    // keeps each group of pictures decodable without its neighbours.
    if (isHevc(*codec)) properties[media::compression::kAllowOpenGOP] = false;
  }
  logger_.notice(
      "Set compression properties.",
      {{"codec", describe(codec)}, {"AVVideoCompressionPropertiesKey", describe(properties)}},
      loggerSource_);
  return *settings;
}

// Takes the configuration lock only as a probe. If another process holds it, the error may carry
// that process's id and the warning names the process; if the lock is free, it is released at once
// and the warning goes out without a name.
void WebcamRecorder::activeFormatChanged() {
  const std::string activeFormat = videoDevice_->activeFormat().description();
  try {
    videoDevice_->lockForConfiguration();
  } catch (const platform::capture::CameraLockError& e) {
    // The process that holds the camera, named from /proc; no bundle identifiers here.
    const auto pid = e.holderPid();
    const auto process = pid ? platform::capture::runningProcess(*pid) : std::nullopt;
    // The lock is held but its holder cannot be identified, so the change is not logged at all.
    if (!process) return;
    logger_.warning(
        "Active format of video device changed",
        {{"deviceId", deviceId_},
         {"activeFormat", activeFormat},
         {"otherRunningAppBundleIdentifier", "-"},
         {"otherRunningAppName", process->name.empty() ? "-" : process->name},
         {"otherRunningAppURL", process->executablePath.empty() ? "-" : process->executablePath}});
    return;
  }
  videoDevice_->unlockForConfiguration();
  logger_.warning("Active format of video device changed",
                  {{"deviceId", deviceId_}, {"activeFormat", activeFormat}});
}

// The helper sets up its capture inside the device's configuration lock. As in selectFormat(), the
// lock is released on failure too, before the exception travels on.
void WebcamRecorder::setup() {
  videoDevice_->lockForConfiguration();
  try {
    helper_->setup();
  } catch (...) {
    videoDevice_->unlockForConfiguration();
    throw;
  }
  videoDevice_->unlockForConfiguration();
}

// Needs the recorder to be owned by a shared_ptr, as make() returns it, because weak_from_this()
// is empty otherwise.
void WebcamRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  prepareEngineSessions(*helper_, std::move(session), weak_from_this(), metadataUpdater_,
                        &WebcamRecorder::sessionRecord, &WebcamRecorder::recorderOutput,
                        std::move(updateMetadata));
}

void WebcamRecorder::sessionEndedInvokeMetadataUpdate() {
  helper_->completeSessionsAndInvokeUpdateMetadata();
}

Metadata::RecorderOutput WebcamRecorder::cleanup() {
  return cleanupEngineSessions(*helper_, *this, &WebcamRecorder::sessionRecord,
                               &WebcamRecorder::recorderOutput, logger_, loggerSource_);
}

// Frame rate and size are the values stored by make(), so each session of this recorder reports
// the same ones, also after the active format has changed. changesFilename is set only when the
// session has a metadata file.
metadata::WebcamSession WebcamRecorder::sessionRecord(const SessionWriter::Output& output) const {
  metadata::WebcamSession record;
  record.outputFilename = output.outputURL.filename().string();
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.deviceFrameRate = deviceFrameRate_;
  record.videoSize = Size{double(videoDimensions_.first), double(videoDimensions_.second)};
  record.timing = sessionTiming(output);
  return record;
}

Metadata::RecorderOutput WebcamRecorder::recorderOutput(
    std::vector<metadata::WebcamSession> sessions) const {
  return recorderEntry<metadata::Webcam>(id_, configuration_, std::move(sessions));
}

}  // namespace strovel
