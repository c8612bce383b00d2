/*
 * Records one display, or a crop of it, through a capture stream and writes it out per session.
 * Construction checks the permission and the display and computes the output settings; setup()
 * then starts the stream and waits for a first frame, and prepare() adds a writer for a session.
 * Samples go from the stream through coordinator_ to framePath_, which buffers them and forwards
 * them to the writers, while frameTimeout_ watches for gaps. cleanup() completes the writers,
 * stops the stream and returns the metadata.
 */
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>

#include <time.h>

#include <algorithm>
#include <cmath>

#include <platform/capture/CaptureError.h>
#include <platform/capture/ScreenCaptureAccess.h>
#include <platform/capture/ShareableContent.h>
#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/NoRecentFrames.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayContentFilter.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderError.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {

using platform::capture::CaptureError;
using platform::media::MediaTime;

constexpr int kQueueDepth = 8;

}  // namespace

// Fills in the four parts that reach the platform. The timeouts are left at the values the struct
// gives them.
DisplayCaptureBackend DisplayCaptureBackend::system() {
  DisplayCaptureBackend backend;
  backend.accessGranted = platform::capture::screenCaptureAccessGranted;
  backend.displays = platform::capture::DisplaySource::system();
  backend.shareableContent = [] { return ShareableContent::cached(); };
  backend.makeStream = platform::capture::CaptureStream::make;
  return backend;
}

std::shared_ptr<DisplayRecorder> DisplayRecorder::make(
    std::string id, configuration::Display configuration, std::filesystem::path outputDirectory,
    NDJSONWriter& stdOutWriter, const platform::log::Logger& logger, DisplayCaptureBackend backend,
    ScreenRecorderPolicy policy) {
  // A caller may replace just some parts of the backend: each one left empty is taken from
  // system(), while the timeouts stay as the caller passed them.
  DisplayCaptureBackend defaults = DisplayCaptureBackend::system();
  if (!backend.accessGranted) backend.accessGranted = defaults.accessGranted;
  if (!backend.displays) backend.displays = defaults.displays;
  if (!backend.shareableContent) backend.shareableContent = defaults.shareableContent;
  if (!backend.makeStream) backend.makeStream = defaults.makeStream;
  std::shared_ptr<DisplayRecorder> recorder(
      new DisplayRecorder(std::move(id), std::move(configuration), std::move(outputDirectory),
                          stdOutWriter, logger, std::move(backend), std::move(policy)));
  // The path is stopped by the destructor before anything it calls goes away.
  recorder->framePath_.start([raw = recorder.get()](const CapturedFrame& frame, bool repeat) {
    // Repeats do not count: they would hide a stream that no longer delivers anything.
    if (!repeat) raw->frameTimeout_.arm(frame.sampleBuffer.presentationTimeStamp());
  });
  return recorder;
}

DisplayRecorder::DisplayRecorder(std::string id, configuration::Display configuration,
                                 std::filesystem::path outputDirectory, NDJSONWriter& stdOutWriter,
                                 const platform::log::Logger& logger, DisplayCaptureBackend backend,
                                 ScreenRecorderPolicy policy)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        // This lambda reads id_ and configuration_, so both must be declared before logger_ in the
        // class: members are initialised in order of declaration, not in the order written here.
        // The level is changed on the copy, and only when the configuration names one.
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return copy;
      }()),
      loggerSource_("DisplayRecorder: " + id_),
      backend_(std::move(backend)),
      policy_(std::move(policy)),
      outputDirectory_(std::move(outputDirectory)),
      stdOutWriter_(stdOutWriter),
      videoSampleBufferQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "DisplayRecorder.VideoSampleBufferQueue")),
      coordinator_(id_, logger_),
      framePath_(
          logger_, loggerSource_, "Repeating capture frame.", [this] { stream_.requestStop(); },
          policy_),
      stream_(logger_, loggerSource_),
      frameTimeout_(logger_, loggerSource_, "DisplayRecorder", backend_.frameTimeoutSeconds,
                    [this] {
                      // Runs on the watch's own thread, where an exception that escaped would end
                      // the process.
                      try {
                        stdOutWriter_.write(message::NoRecentFrames{id_});
                      } catch (...) {
                        // The line is a hint for the application; losing it changes nothing here.
                      }
                    }) {
  // Checked before the displays are looked at, so a missing permission is reported as such and not
  // as a missing display.
  if (!backend_.accessGranted()) {
    throw StrovelError(StrovelError::ErrorType::missingPermission,
                       "Screen capture permission is required to record (a part of) the display.",
                       StrovelError::Permission::screenRecordingAccess)
        .withErrorTitle("missingPermission: screenRecordingAccess");
  }
  logger_.debug("Checking if displayID " + std::to_string(configuration_.displayId) +
                    " is in Active Displays list",
                {}, loggerSource_);
  bool found = false;
  for (const auto& d : backend_.displays->activeDisplays()) {
    if (d.displayId == configuration_.displayId) {
      // The whole entry is kept, since its bounds and mode are what the output settings are
      // computed from below.
      display_ = d;
      found = true;
    }
  }
  if (!found) {
    // A mirroring display gets its own error, which carries the value returned by mirrorOf instead
    // of the requested id, so that the message can point to the other display.
    if (auto mirrored = backend_.displays->mirrorOf(configuration_.displayId)) {
      throw DisplayRecorderError(DisplayRecorderError::Code::notActiveIsMirrorOf, *mirrored);
    }
    throw DisplayRecorderError(DisplayRecorderError::Code::notActiveDisplay,
                               configuration_.displayId);
  }
  logger_.debug("Creating DisplayRecorderOutput", {}, loggerSource_);
  // Throws when the crop or the refresh rate gives no usable video, so such a configuration fails
  // here, before any stream exists.
  output_ = DisplayRecorderOutput::make(display_, configuration_.cropRect,
                                        configuration_.videoCompressionSettings);
  logger_.notice("Created DisplayRecorderOutput", {{"output", output_.description()}},
                 loggerSource_);
}

// By now the weak handlers can no longer lock the recorder, but the frame repeater and the timeout
// watch still call it through plain pointers. They are therefore quieted explicitly while all
// members are alive, and the sample queue is released after the stream that was created with it
// has been closed.
DisplayRecorder::~DisplayRecorder() {
  frameTimeout_.clear();
  framePath_.stop();
  stream_.close();  // joins the capture thread
  releaseSampleQueue(videoSampleBufferQueue_);
}

std::optional<RecorderAbortMode> DisplayRecorder::recordingAborted() const {
  return framePath_.writers().recordingAborted();
}

// Must run on a recorder owned by a shared_ptr, because the handlers are built from
// weak_from_this(). It blocks until the first frame is buffered or the timeout passes, and throws
// in the latter case. Once it returns, the buffer holds a frame that prepare() can give to a new
// writer.
void DisplayRecorder::setup() {
  ShareableContent::Result content =
      readShareableContent(backend_.shareableContent, logger_, loggerSource_,
                           UserMessage::noScreenCaptureKitScreenTryReboot);

  logger_.debug("Creating SCContentFilter from configuration", {}, loggerSource_);
  DisplayContentFilter filter = makeDisplayContentFilter(content.content, configuration_);

  platform::capture::StreamConfiguration config;
  config.display = filter.display;
  config.filter = filter.filter;
  config.sourceRect = output_.cropRect;
  // The size in points is that of the crop, or of the whole display without one. It is scaled to
  // pixels and cut to whole numbers: 100.3 points at scale 2 are 200.6, so the width is 200.
  const platform::capture::ScreenRect r = output_.cropRect.value_or(filter.display.bounds);
  config.width = int(std::trunc(r.width * double(output_.displayScaleFactor)));
  config.height = int(std::trunc(r.height * double(output_.displayScaleFactor)));
  config.minimumFrameInterval = output_.minFrameDuration;
  config.queueDepth = kQueueDepth;
  config.showsCursor = false;
  std::string description =
      "SCStreamConfiguration sourceRect:" +
      (config.sourceRect ? config.sourceRect->description() : std::string("(0, 0, 0, 0)")) +
      " width:" + std::to_string(config.width) + " height:" + std::to_string(config.height) +
      " queueDepth:" + std::to_string(config.queueDepth);
  logger_.debug("Creating SCStream", {{"streamConfig", description}}, loggerSource_);

  // The recorder owns the stream and the coordinator, and these own the handlers. A shared_ptr
  // captured in them would close a cycle, and the recorder would never be destroyed.
  std::weak_ptr<DisplayRecorder> weak = weak_from_this();
  coordinator_.setCapturedFrameHandler([weak](const CapturedFrame& frame) {
    if (auto self = weak.lock()) self->onCapturedFrame(frame);
  });
  coordinator_.setStopErrorHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->onStopError(error);
  });

  auto stream = backend_.makeStream(config, videoSampleBufferQueue_);
  logger_.notice("Created SCStream", {}, loggerSource_);
  logger_.debug("Add StreamOutput to capture screen content", {}, loggerSource_);
  // Handlers are set before start(), so that no early sample or stop report is missed.
  stream->setSampleHandler([weak](const platform::capture::CapturedSample& sample) {
    auto self = weak.lock();
    if (!self) return;
    // A report that nothing changed shows the stream alive as much as a new frame does.
    if (sample.status != platform::capture::FrameStatus::complete &&
        self->policy_.armsOnUnchangedReports) {
      // The empty argument restarts the deadline but keeps the time of the last real frame, which
      // is the one the timeout messages print.
      self->frameTimeout_.arm({});
    }
    self->coordinator_.handle(sample);
  });
  stream->setStopHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->coordinator_.stopped(error);
  });
  logger_.debug("Enable verbose SCK logging", {}, loggerSource_);
  // Verbose only until the first frame arrives, the phase in which a stream that delivers nothing
  // has to be diagnosed.
  coordinator_.setVerboseLogging(true);

  logger_.debug("Start stream capture", {}, loggerSource_);
  stream->start();  // a failure leaves nothing running
  // The move below leaves stream null, yet the failure path still needs the object. The pointer
  // stays valid while stream_ owns it.
  platform::capture::CaptureStream* started = stream.get();
  stream_.set(std::move(stream));
  logger_.notice("Started stream capture", {}, loggerSource_);

  logger_.debug("Waiting for ring buffer to have a frame", {}, loggerSource_);
  // Returns at once if a frame was buffered between start() and this call.
  if (!framePath_.waitForFrame(backend_.firstFrameTimeoutSeconds)) {
    // Set-up has failed: the stream must not go on capturing for a recording that will not be.
    stream_.stopAfterFailedSetup(*started);
    throw StrovelError::internal("Timeout waiting for frame DisplayRecorder: " + id_,
                                 UserMessage::noFramesDisplayTryReboot);
  }
  logger_.notice("Ring buffer has a frame", {}, loggerSource_);
  logger_.debug("Disable verbose SCK logging", {}, loggerSource_);
  coordinator_.setVerboseLogging(false);
  logger_.notice("Setup complete", {}, loggerSource_);
}

void DisplayRecorder::onCapturedFrame(const CapturedFrame& frame) {
  framePath_.onCapturedFrame(frame);
}

// A stream can stop without giving an error. Under reportsStopErrorsUnchanged that case gets an
// error of its own, so the writers are told something; otherwise the null pointer is passed on as
// it is.
void DisplayRecorder::onStopError(std::exception_ptr error) {
  if (!error && policy_.reportsStopErrorsUnchanged) {
    error = std::make_exception_ptr(
        DisplayRecorderError(DisplayRecorderError::Code::screenCaptureKitDidStopWithoutError));
  }
  framePath_.writers().streamStopped(error, outputDirectory_);
}

void DisplayRecorder::onWriterFailure(std::exception_ptr error) {
  framePath_.writers().writerFailed(error);
}

// Adds the writer for one session to a stream that is already running. The steps depend on their
// order: the metadata handler is in place before a writer exists that could report through it, and
// the index is taken first because the session's name and its later reports both use it.
void DisplayRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  std::weak_ptr<DisplayRecorder> weak = weak_from_this();
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::DisplaySession>& sessions) {
        // Reports that come after the recorder is gone are dropped. Otherwise the update carries
        // the sessions passed in, wrapped in the recorder's id and configuration.
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  logger_.debug("Creating SessionWriter", {}, loggerSource_);
  const int index = framePath_.writers().nextIndex();
  // For example, id "display-1" with index 2 names the session "display-1-2".
  std::string sessionId = id_ + "-" + std::to_string(index);
  // A writer built by the policy's factory is not handed the callback that the default writer
  // gets, so its result has to be collected through the writers, as
  // sessionEndedInvokeMetadataUpdate() and cleanup() do.
  auto writer =
      policy_.makeSessionWriter
          ? policy_.makeSessionWriter(sessionId, session, false, true, output_.assetWriterSettings,
                                      outputDirectory_, nullptr, logger_)
          : std::make_shared<SessionWriter>(
                sessionId, session, false, true, output_.assetWriterSettings, outputDirectory_,
                true, nullptr, logger_, [weak, index](const SessionWriter::Output& output) {
                  if (auto self = weak.lock()) self->reportSession(index, output);
                });
  // Gives the writer the buffered frames before it joins the ones that receive live frames, so the
  // session does not have to wait for the screen to change.
  framePath_.addWriter(writer, index, session);
  logger_.notice("Created SessionWriter", {}, loggerSource_);
}

// Reached from the default writer's callback and from sessionEndedInvokeMetadataUpdate(). The
// index tells the updater which session the record belongs to.
void DisplayRecorder::reportSession(int index, const SessionWriter::Output& output) {
  metadataUpdater_.updateSession(sessionRecord(output), index);
}

// Combines what the writer knows, its files and timing, with what was fixed at construction. Only
// file names are stored, not paths, so the record does not depend on where the output directory
// is. The changes file is named only if the writer made one.
metadata::DisplaySession DisplayRecorder::sessionRecord(const SessionWriter::Output& output) const {
  metadata::DisplaySession record;
  record.outputFilename = output.outputURL.filename().string();
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.displayRefreshRate = output_.displayRefreshRate;
  // The recorded area in global coordinates, with the display's origin added, and not the crop
  // relative to the display.
  const auto& b = output_.recordBounds;
  record.bounds = Bounds{b.x, b.y, b.width, b.height};
  record.recordingScale = output_.recordingScale;
  record.timing = sessionTiming(output);
  return record;
}

Metadata::RecorderOutput DisplayRecorder::recorderOutput(
    std::vector<metadata::DisplaySession> sessions) const {
  metadata::Display display;
  display.id = id_;
  display.configuration = configuration_;
  display.sessions = std::move(sessions);
  return Metadata::RecorderOutput(std::move(display));
}

// Collects the writers that have ended and sends each result through the same path as a writer's
// own callback.
void DisplayRecorder::sessionEndedInvokeMetadataUpdate() {
  framePath_.writers().completeEnded(
      [this](int index, const SessionWriter::Output& output) { reportSession(index, output); });
}

// Returns the records of all sessions directly instead of going through metadataUpdater_, so no
// update handler is called for them here.
Metadata::RecorderOutput DisplayRecorder::cleanup() {
  const std::vector<SessionWriter::Output> outputs = completeForCleanup();
  std::vector<metadata::DisplaySession> sessions;
  for (const auto& output : outputs) sessions.push_back(sessionRecord(output));
  return recorderOutput(std::move(sessions));
}

// The writers are completed before the stream is stopped, and the abort state is read after that,
// so it includes an abort that happened while they were finishing.
std::vector<SessionWriter::Output> DisplayRecorder::completeForCleanup() {
  std::vector<SessionWriter::Output> outputs = framePath_.writers().completeAll(id_);
  const std::optional<RecorderAbortMode> aborted = recordingAborted();

  // Only the stopped mode means that the stream itself has ended. With any other abort mode, or
  // none, it still has to be stopped.
  if (aborted == RecorderAbortMode::stopped) {
    logger_.debug("Not stopping stream capture, because we already stopped with error.", {},
                  loggerSource_);
  } else {
    stream_.stopForCleanup();
  }
  logger_.debug("Clearing frame timeout.", {}, loggerSource_);
  // Cleared once the stream is stopped, since the silence that follows is expected and must not be
  // reported as missing frames.
  frameTimeout_.clear();
  logger_.notice("Cleared frame timeout.", {}, loggerSource_);
  logger_.debug("Returning Metadata from cleanup",
                {{"id", id_}, {"totalFramesProcessed", std::to_string(totalFramesProcessed())}},
                loggerSource_);
  return outputs;
}

}  // namespace strovel
