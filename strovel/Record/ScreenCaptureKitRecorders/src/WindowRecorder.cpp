/*
 * Records one window: finds it and its display, runs a capture stream on it and writes each
 * session to files of its own. make fills the gaps in the backend and starts the frame path, while
 * the constructor checks permission and fixes the output sizes. setup starts the stream, whose
 * samples pass through the coordinator to the frame path, and each prepare adds a session writer
 * there. Callbacks hold weak references, so the recorder has to live in a shared_ptr. Stop and
 * writer errors go to the frame path's writers, whose abort state decides whether clean-up still
 * stops the stream.
 */
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>

#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/capture/ScreenCaptureAccess.h>
#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/ScreenCaptureKitRecorders/WindowBoundsChangesMetadataWriter.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorderError.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {

using platform::capture::CaptureError;
using Level = platform::log::LogLevel;

constexpr int kQueueDepth = 8;

// CoreGraphics' test: the left and top edges belong to the rectangle, the right and bottom
// edges do not.
bool contains(const platform::capture::ScreenRect& r, double x, double y) {
  // Two displays side by side never both claim a point: with bounds starting at x 0 and x 1920,
  // each 1920 wide, x 1920 is in the second only.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

WindowCaptureBackend WindowCaptureBackend::system() {
  WindowCaptureBackend backend;
  backend.accessGranted = platform::capture::screenCaptureAccessGranted;
  backend.onScreenWindows = [] { return platform::capture::listWindows(true); };
  backend.displays = platform::capture::DisplaySource::system();
  backend.shareableContent = [] { return ShareableContent::cached(); };
  backend.makeStream = platform::capture::CaptureStream::make;
  backend.windowLookup = platform::capture::WindowLookup::system();
  return backend;
}

std::shared_ptr<WindowRecorder> WindowRecorder::make(std::string id,
                                                     configuration::Window configuration,
                                                     std::filesystem::path outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     WindowCaptureBackend backend,
                                                     ScreenRecorderPolicy policy) {
  // Only what the caller left out comes from the X server.
  WindowCaptureBackend defaults = WindowCaptureBackend::system();
  // Each member is filled on its own, so a caller can inject a stream factory alone and keep the
  // system's window list and displays.
  if (!backend.accessGranted) backend.accessGranted = defaults.accessGranted;
  if (!backend.onScreenWindows) backend.onScreenWindows = defaults.onScreenWindows;
  if (!backend.displays) backend.displays = defaults.displays;
  if (!backend.shareableContent) backend.shareableContent = defaults.shareableContent;
  if (!backend.makeStream) backend.makeStream = defaults.makeStream;
  if (!backend.windowLookup) backend.windowLookup = defaults.windowLookup;
  std::shared_ptr<WindowRecorder> recorder(
      new WindowRecorder(std::move(id), std::move(configuration), std::move(outputDirectory),
                         logger, std::move(backend), std::move(policy)));
  // Started only once the constructor has succeeded, so a missing permission, window or display
  // throws before the frame path runs.
  recorder->framePath_.start({});
  return recorder;
}

// The checks run in a fixed order: permission, then the window in the on-screen list, then its
// display. Each failure throws, so an existing recorder has an output_ computed from a real window
// and display.
WindowRecorder::WindowRecorder(std::string id, configuration::Window configuration,
                               std::filesystem::path outputDirectory,
                               const platform::log::Logger& logger, WindowCaptureBackend backend,
                               ScreenRecorderPolicy policy)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(static_cast<Level>(*configuration_.logLevel));
        return copy;
      }()),
      loggerSource_("WindowRecorder: " + id_),
      backend_(std::move(backend)),
      policy_(std::move(policy)),
      outputDirectory_(std::move(outputDirectory)),
      videoSampleBufferQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "WindowRecorder.VideoSampleBufferQueue")),
      coordinator_(id_, logger_),
      framePath_(
          logger_, loggerSource_, "Repeating captured frame.", [this] { stream_.requestStop(); },
          policy_),
      stream_(logger_, loggerSource_) {
  if (!backend_.accessGranted()) {
    throw StrovelError(StrovelError::ErrorType::missingPermission,
                       "Screen capture permission is required to record (a part of) the display.",
                       StrovelError::Permission::screenRecordingAccess)
        .withErrorTitle("missingPermission: screenRecordingAccess");
  }
  logger_.debug(
      "Checking if windowID " + std::to_string(configuration_.windowId) + " is in Windows list", {},
      loggerSource_);
  std::optional<platform::capture::WindowInfo> window;
  for (auto& w : backend_.onScreenWindows()) {
    if (w.windowId == configuration_.windowId) {
      window = std::move(w);
      break;
    }
  }
  if (!window) throw WindowRecorderError::notAvailableWindow(configuration_.windowId);
  std::optional<platform::capture::DisplayInfo> display;
  for (auto& d : backend_.displays->activeDisplays()) {
    // Only the window's top-left corner counts. A window at x 1900 and 800 wide belongs to a
    // 1920-wide display at x 0, though most of it lies beyond that display. A corner outside all
    // active displays ends in the throw below.
    if (contains(d.bounds, window->frame.x, window->frame.y)) {
      display = std::move(d);
      break;
    }
  }
  if (!display) throw WindowRecorderError::couldNotFindDisplay();
  logger_.debug(
      "Setting up AVOutputSettingsAssistant",
      {{"initialDisplayRefreshRate",
        std::to_string(display->mode && display->mode->refreshRate != 0 ? display->mode->refreshRate
                                                                        : 30.0)}},
      loggerSource_);
  logger_.debug("Creating WindowRecorder.Output", {}, loggerSource_);
  output_ = WindowRecorderOutput::make(*window, *display);
  logger_.notice("Created WindowRecorder.Output", {{"output", output_.description()}},
                 loggerSource_);
}

// The order matters: the frame path stops first, then the stream, whose capture thread feeds the
// sample queue, and the queue is released last, when that thread can no longer add to it.
// Callbacks that arrive meanwhile fail to lock their weak reference and do nothing.
WindowRecorder::~WindowRecorder() {
  framePath_.stop();
  stream_.close();  // joins the capture thread
  releaseSampleQueue(videoSampleBufferQueue_);
}

std::optional<RecorderAbortMode> WindowRecorder::recordingAborted() const {
  return framePath_.writers().recordingAborted();
}

ShareableContent::Result WindowRecorder::getSharableContent() {
  return readShareableContent(backend_.shareableContent, logger_, loggerSource_,
                              UserMessage::noScreenCaptureKitScreenTryReboot);
}

// Blocks the caller until a first frame has arrived or the backend's timeout has passed. Any
// failure leaves by exception.
void WindowRecorder::setup() {
  ShareableContent::Result content = getSharableContent();
  logger_.debug("Creating SCContentFilter from configuration", {}, loggerSource_);
  const platform::capture::WindowInfo* window = nullptr;
  // The window can have gone since the constructor found it, so it is looked up again in the
  // shareable content and its absence throws the same error. The pointer refers into content,
  // which must outlive its use below.
  for (const auto& w : content.content.windows) {
    if (w.windowId == configuration_.windowId) {
      window = &w;
      break;
    }
  }
  if (!window) throw WindowRecorderError::notAvailableWindow(configuration_.windowId);

  platform::capture::StreamConfiguration config;
  config.filter.kind = platform::capture::ContentFilter::Kind::singleWindow;
  config.filter.windowIds = {configuration_.windowId};
  // The stream size comes from the frame in this snapshot, in pixels: 800 points at scale factor 2
  // ask for 1600. output_ keeps the video size computed in the constructor, so the two can differ
  // if the window was resized in between.
  config.width = output_.streamWidth(window->frame.width);
  config.height = output_.streamHeight(window->frame.height);
  config.minimumFrameInterval = output_.minFrameDuration;
  config.showsCursor = false;
  config.queueDepth = kQueueDepth;
  logger_.debug(
      "Creating SCStream",
      {{"streamConfig", "SCStreamConfiguration window:" + std::to_string(configuration_.windowId) +
                            " width:" + std::to_string(config.width) +
                            " height:" + std::to_string(config.height) +
                            " queueDepth:" + std::to_string(config.queueDepth)}},
      loggerSource_);
  // The recorder owns the coordinator and the stream, so strong references in their handlers would
  // form a cycle and the destructor would never run.
  std::weak_ptr<WindowRecorder> weak = weak_from_this();
  coordinator_.setCapturedFrameHandler([weak](const CapturedFrame& frame) {
    if (auto self = weak.lock()) self->onCapturedFrame(frame);
  });
  coordinator_.setStopErrorHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->onStopError(error);
  });
  auto stream = backend_.makeStream(config, videoSampleBufferQueue_);
  logger_.notice("Created SCStream", {}, loggerSource_);
  logger_.info("Add StreamOutput to capture screen content", {}, loggerSource_);
  // Both handlers are set before start, since a sample or a stop can arrive as soon as the stream
  // runs. The coordinator then calls the two handlers installed above.
  stream->setSampleHandler([weak](const platform::capture::CapturedSample& sample) {
    if (auto self = weak.lock()) self->coordinator_.handle(sample);
  });
  stream->setStopHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->coordinator_.stopped(error);
  });
  logger_.debug("Start stream capture", {}, loggerSource_);
  stream->start();  // a failure leaves nothing running
  // The move below hands over ownership but does not move the stream object, so this pointer still
  // names it if set-up has to stop it after a timeout.
  platform::capture::CaptureStream* started = stream.get();
  stream_.set(std::move(stream));
  logger_.notice("Started stream capture", {}, loggerSource_);
  logger_.debug("Waiting for ring buffer to have a frame", {}, loggerSource_);
  // A started stream is not enough: set-up counts as complete only when a frame is there for a
  // session to begin with.
  if (!framePath_.waitForFrame(backend_.firstFrameTimeoutSeconds)) {
    // Set-up has failed: the stream must not go on capturing for a recording that will not be.
    stream_.stopAfterFailedSetup(*started);
    throw StrovelError::internal("Timeout waiting for frame WindowRecorder: " + id_,
                                 UserMessage::noFramesWindowTryReboot);
  }
  logger_.notice("Ring buffer has a frame", {}, loggerSource_);
  logger_.notice("Setup complete", {}, loggerSource_);
}

void WindowRecorder::onCapturedFrame(const CapturedFrame& frame) {
  framePath_.onCapturedFrame(frame);
}

void WindowRecorder::onStopError(std::exception_ptr error) {
  // A null error means that the stream stopped without giving a reason. It becomes a
  // WindowRecorderError only under this policy flag; otherwise null is passed on to the writers.
  if (!error && policy_.reportsStopErrorsUnchanged) {
    error = std::make_exception_ptr(WindowRecorderError::screenCaptureKitDidStopWithoutError());
  }
  framePath_.writers().streamStopped(error, outputDirectory_);
}

void WindowRecorder::onWriterFailure(std::exception_ptr error) {
  framePath_.writers().writerFailed(error);
}

// Called once per session. Each call takes a new index, which names the files and is passed along
// with the session's metadata.
void WindowRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  std::weak_ptr<WindowRecorder> weak = weak_from_this();
  // Installed before the writer exists, so that a report from the writer finds this session's
  // handler in place.
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::WindowSession>& sessions) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  logger_.debug("Creating WindowSessionWriter", {}, loggerSource_);
  const int index = framePath_.writers().nextIndex();
  // With id "window-1" and index 2 the session is "window-1-2", and its bounds go to
  // "window-1-2-changes.json".
  const std::string sessionId = id_ + "-" + std::to_string(index);
  auto changes = std::make_shared<WindowBoundsChangesMetadataWriter>(
      sessionId, configuration_.windowId, outputDirectory_, logger_, backend_.windowLookup,
      policy_.openChangesFile);
  // A writer made by the policy gets no report callback, so its output reaches the metadata
  // through sessionEndedInvokeMetadataUpdate or cleanup. The built-in one also reports by itself,
  // under the index captured here.
  auto writer =
      policy_.makeSessionWriter
          ? policy_.makeSessionWriter(sessionId, session, false, true, output_.assetWriterSettings,
                                      outputDirectory_, changes, logger_)
          : std::make_shared<SessionWriter>(
                sessionId, session, false, true, output_.assetWriterSettings, outputDirectory_,
                true, changes, logger_, [weak, index](const SessionWriter::Output& output) {
                  if (auto self = weak.lock()) self->reportSession(index, output);
                });
  framePath_.addWriter(writer, index, session);
  logger_.notice("Created WindowSessionWriter", {}, loggerSource_);
}

void WindowRecorder::reportSession(int index, const SessionWriter::Output& output) {
  metadataUpdater_.updateSession(sessionRecord(output), index);
}

// Keeps file names without their directory. Bounds and refresh rate are those the constructor
// found, so they are the same for every session, even if the window moved between two of them;
// such moves belong in the changes file.
metadata::WindowSession WindowRecorder::sessionRecord(const SessionWriter::Output& output) const {
  metadata::WindowSession record;
  record.outputFilename = output.outputURL.filename().string();
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.initialDisplayRefreshRate = output_.initialDisplayRefreshRate;
  const auto& b = output_.initialWindowBounds;
  record.initialWindowBounds = Bounds{b.x, b.y, b.width, b.height};
  record.timing = sessionTiming(output);
  return record;
}

// Used for the updates during recording and for the result of cleanup, so both describe the
// recorder in the same form.
Metadata::RecorderOutput WindowRecorder::recorderOutput(
    std::vector<metadata::WindowSession> sessions) const {
  metadata::Window window;
  window.id = id_;
  window.configuration = configuration_;
  window.sessions = std::move(sessions);
  return Metadata::RecorderOutput(std::move(window));
}

// Outputs completed here go to the handler that prepare installed, whereas cleanup returns its
// records to the caller.
void WindowRecorder::sessionEndedInvokeMetadataUpdate() {
  framePath_.writers().completeEnded(
      [this](int index, const SessionWriter::Output& output) { reportSession(index, output); });
}

Metadata::RecorderOutput WindowRecorder::cleanup() {
  const std::vector<SessionWriter::Output> outputs = completeForCleanup();
  std::vector<metadata::WindowSession> sessions;
  for (const auto& output : outputs) sessions.push_back(sessionRecord(output));
  return recorderOutput(std::move(sessions));
}

std::vector<SessionWriter::Output> WindowRecorder::completeForCleanup() {
  // The sessions are completed while the stream may still be running. If this throws, the stream
  // is not stopped here, and closing it is left to the destructor.
  std::vector<SessionWriter::Output> outputs = framePath_.writers().completeAll(id_);
  // Asked after the writers are done, so a stream that broke down while they were completing
  // counts as stopped too.
  if (recordingAborted() == RecorderAbortMode::stopped) {
    logger_.debug("Not stopping stream capture, because we already stopped with error.", {},
                  loggerSource_);
  } else {
    stream_.stopForCleanup();
  }
  logger_.debug("Returning Metadata from cleanup",
                {{"id", id_}, {"totalFramesProcessed", std::to_string(totalFramesProcessed())}},
                loggerSource_);
  return outputs;
}

}  // namespace strovel
