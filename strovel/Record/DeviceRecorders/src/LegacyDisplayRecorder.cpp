/*
 * Records one display, or a cropped part of it, through a ScreenCaptureInput driven by a
 * CaptureHelper. make() checks permission and that the display is active, works out bounds, scale
 * and writer settings as output_, configures input_ from them and builds helper_ last. The calls
 * of the recording itself, from setup() to cleanup(), pass the work on to helper_. output_ is
 * filled once in make() and read again when the metadata record of a session is built.
 */
#include <strovel/DeviceRecorders/LegacyDisplayRecorder.h>

#include <cmath>
#include <limits>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/EngineSessions.h>
#include <strovel/DeviceRecorders/LegacyDisplayError.h>
#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

namespace {

using platform::capture::ScreenRect;

// 1/rate s, the rate cut to a whole number: 59.94 Hz gives 1/59 s.
platform::media::MediaTime minFrameDuration(double refreshRate) {
  const double whole = std::trunc(refreshRate);
  // Written as a negated test so that NaN, for which each comparison is false, lands here too.
  // Rates below 1, such as 0 or 0.5 (cut to 0), and rates too large for a 32-bit timescale also
  // fall back to 1/30 s, which keeps the cast below in range.
  if (!(whole >= 1) || whole > double(std::numeric_limits<std::int32_t>::max())) {
    return platform::media::MediaTime(1, 30);
  }
  return platform::media::MediaTime(1, static_cast<std::int32_t>(whole));
}

}  // namespace

// Runs as a chain of steps that throw on failure. The half-built recorder is held by a local
// shared_ptr, so an exception destroys it and a caller never receives a recorder without helper_.
std::shared_ptr<LegacyDisplayRecorder> LegacyDisplayRecorder::make(
    std::string id, configuration::LegacyDisplay configuration,
    std::filesystem::path outputDirectory, const platform::log::Logger& logger,
    DisplayCaptureBackend backend, std::optional<CaptureHelper::OlderVariant> older) {
  // Gaps in the backend are filled from the system one. A caller that supplies all three parts
  // keeps system() from being called at all.
  if (!backend.accessGranted || !backend.displays || !backend.makeStream) {
    DisplayCaptureBackend defaults = DisplayCaptureBackend::system();
    if (!backend.accessGranted) backend.accessGranted = defaults.accessGranted;
    if (!backend.displays) backend.displays = defaults.displays;
    if (!backend.makeStream) backend.makeStream = defaults.makeStream;
  }
  std::shared_ptr<LegacyDisplayRecorder> recorder(
      new LegacyDisplayRecorder(std::move(id), std::move(configuration), logger));
  auto& r = *recorder;
  const std::uint32_t displayId = r.configuration_.displayId;
  const std::string displayText = std::to_string(displayId);

  r.logger_.debug("Checking screen capture authorization status.", {}, r.loggerSource_);
  if (!backend.accessGranted()) {
    throw StrovelError(StrovelError::ErrorType::missingPermission,
                       "Screen capture permission is required to record (a part of) the display.",
                       StrovelError::Permission::screenRecordingAccess)
        .withErrorTitle("missingPermission: screenRecordingAccess");
  }
  r.logger_.notice("Screen capture is authorized.", {}, r.loggerSource_);

  r.logger_.debug("Checking if display is active.", {{"displayId", displayText}}, r.loggerSource_);
  std::optional<platform::capture::DisplayInfo> display;
  for (const auto& d : backend.displays->activeDisplays()) {
    if (d.displayId == displayId) display = d;
  }
  if (!display) {
    // A display missing from the active list may be mirroring another one. A non-zero id from
    // mirrorOf() is then put into the error in place of the requested id; an empty result or 0
    // counts as no mirroring.
    if (auto mirrored = backend.displays->mirrorOf(displayId); mirrored && *mirrored != 0) {
      throw LegacyDisplayError(LegacyDisplayError::Code::notActiveIsMirrorOf, *mirrored);
    }
    throw LegacyDisplayError(LegacyDisplayError::Code::notActiveDisplay, displayId);
  }

  r.logger_.debug("Creating DisplayRecorderOutput", {}, r.loggerSource_);
  // Made before the input, because the frame duration and the crop rectangle set on the input
  // below are taken from this output and not from the configuration.
  r.output_ = DisplayRecorderOutput::make(*display, r.configuration_.cropRect,
                                          r.configuration_.videoCompressionSettings);
  r.logger_.notice("Created DisplayRecorderOutput", {{"output", r.output_.description()}},
                   r.loggerSource_);

  r.logger_.debug("Creating AVCaptureScreenInput for display.", {{"displayId", displayText}},
                  r.loggerSource_);
  r.input_ = std::make_shared<platform::capture::ScreenCaptureInput>(*display, backend.makeStream);
  r.input_->setCapturesCursor(false);
  r.input_->setMinFrameDuration(minFrameDuration(r.output_.displayRefreshRate));
  if (r.output_.cropRect) {
    // The output's copy, clipped to the display (top-left origin), turned to the input's
    // bottom-left origin.
    const ScreenRect& clipped = *r.output_.cropRect;
    // On a display 1080 high, a clipped rectangle at y 100 with height 200 gets y = 1080 - 100 -
    // 200 = 780. x and the size stay as they are. Without a crop rectangle this call is skipped
    // and the input keeps its default.
    r.input_->setCropRect({clipped.x, display->bounds.height - clipped.y - clipped.height,
                           clipped.width, clipped.height});
  }
  r.logger_.notice(
      "Created AVCaptureScreenInput for display.",
      {{"displayId", displayText},
       {"capturesCursor", r.input_->capturesCursor() ? "true" : "false"},
       {"minFrameDuration", secondsText(r.input_->minFrameDuration())},
       {"givenCropRect",
        r.configuration_.cropRect ? r.configuration_.cropRect->debugDescription() : "none"},
       {"appliedCropRect", r.input_->cropRect().description()}},
      r.loggerSource_);

  r.logger_.debug(
      "Creating VideoCaptureSession",
      {{"outputSettings", r.output_.assetWriterSettings.outputSettings.debugDescription()}},
      r.loggerSource_);
  // Comes last because it takes the finished input_ and the writer settings held in output_.
  // outputDirectory and older are moved from here, so neither may be read afterwards.
  r.helper_ = CaptureHelper::make(r.id_, r.input_, false, true, r.output_.assetWriterSettings,
                                  std::move(outputDirectory), false, false, false,
                                  UserMessage::noFramesLegacyDisplayTryReboot, nullptr, nullptr,
                                  r.logger_, std::move(older));
  return recorder;
}

// The logger lambda and loggerSource_ read the members id_ and configuration_, since the
// parameters are already moved from. Members are initialised in the order the class declares them,
// so these two must stay declared ahead of the logger members.
LegacyDisplayRecorder::LegacyDisplayRecorder(std::string id,
                                             configuration::LegacyDisplay configuration,
                                             const platform::log::Logger& logger)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = logger;
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return withMetadata(copy, {{"id", id_}});
      }()),
      loggerSource_("LegacyDisplayRecorder: " + id_) {}

void LegacyDisplayRecorder::setup() { helper_->setup(); }

// weak_from_this() only yields a usable reference when a shared_ptr owns the recorder, which
// make() arranges. The member functions passed along turn a finished session into a record and a
// list of records into the recorder's metadata entry.
void LegacyDisplayRecorder::prepare(std::shared_ptr<Session> session,
                                    UpdateMetadata updateMetadata) {
  prepareEngineSessions(*helper_, std::move(session), weak_from_this(), metadataUpdater_,
                        &LegacyDisplayRecorder::sessionRecord,
                        &LegacyDisplayRecorder::recorderOutput, std::move(updateMetadata));
}

void LegacyDisplayRecorder::sessionEndedInvokeMetadataUpdate() {
  helper_->completeSessionsAndInvokeUpdateMetadata();
}

Metadata::RecorderOutput LegacyDisplayRecorder::cleanup() {
  return cleanupEngineSessions(*helper_, *this, &LegacyDisplayRecorder::sessionRecord,
                               &LegacyDisplayRecorder::recorderOutput, logger_, loggerSource_);
}

// Only file names are stored, without their folder. Refresh rate, bounds and scale come from
// output_, so they are the same for each session of this recorder; changesFilename stays unset
// when the session wrote no metadata file.
metadata::LegacyDisplaySession LegacyDisplayRecorder::sessionRecord(
    const SessionWriter::Output& output) const {
  metadata::LegacyDisplaySession record;
  record.outputFilename = output.outputURL.filename().string();
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.displayRefreshRate = output_.displayRefreshRate;
  const auto& b = output_.recordBounds;
  record.bounds = Bounds{b.x, b.y, b.width, b.height};
  record.recordingScale = output_.recordingScale;
  record.timing = sessionTiming(output);
  return record;
}

Metadata::RecorderOutput LegacyDisplayRecorder::recorderOutput(
    std::vector<metadata::LegacyDisplaySession> sessions) const {
  return recorderEntry<metadata::LegacyDisplay>(id_, configuration_, std::move(sessions));
}

}  // namespace strovel
