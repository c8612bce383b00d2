/*
 * Records system audio into one file per session. Audio travels from the capture through the
 * coordinator to the recorder, which keeps it in a ring buffer and forwards it to the writers of
 * the open sessions. Set-up must succeed first, as it starts the capture and waits for a first
 * buffer; each prepare then adds a session whose writer begins with the buffered audio. Ended
 * sessions are reported as metadata updates, and cleanup completes the writers, stops the capture
 * and returns the final metadata. Callbacks hold the recorder weakly, and a mutex guards the
 * pointer to the capture.
 */
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>

#include <algorithm>
#include <thread>

#include <platform/audio/PulseConnection.h>
#include <platform/capture/ScreenCaptureAccess.h>
#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/NoRecentFrames.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorderError.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {

using Level = platform::log::LogLevel;
using platform::audio::SystemAudioCapture;
using platform::audio::SystemAudioFilter;

// "[1, 2]", as an array of numbers prints itself.
std::string listText(const std::vector<std::int32_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

// The process ids of the running applications that `ids` names, once each, in the content's
// order.
std::vector<std::int32_t> runningOf(const platform::capture::ShareableContentSnapshot& content,
                                    const std::vector<std::int32_t>& ids) {
  // With applications 10, 20, 30 and 10 running and ids {30, 10, 99}, the result is {10, 30}: an
  // id that is not running is left out without an error.
  std::vector<std::int32_t> found;
  for (const auto& app : content.applications) {
    if (std::find(ids.begin(), ids.end(), app.processId) == ids.end()) continue;
    if (std::find(found.begin(), found.end(), app.processId) == found.end()) {
      found.push_back(app.processId);
    }
  }
  return found;
}

}  // namespace

// Included processes take precedence: when that list is set, the excluded one is not looked at. A
// display is required even though only audio is recorded.
SystemAudioFilter makeSystemAudioFilter(const platform::capture::ShareableContentSnapshot& content,
                                        const configuration::SystemAudio& configuration) {
  if (content.displays.empty()) {
    throw SystemAudioRecorderError(SystemAudioRecorderError::Code::noAvailableDisplay);
  }
  SystemAudioFilter filter;
  if (configuration.includedProcessIds) {
    filter.kind = SystemAudioFilter::Kind::onlyProcesses;
    filter.processIds = runningOf(content, *configuration.includedProcessIds);
    // Some missing processes are accepted, but at least one must be running. A list that is set
    // but empty fails here too, rather than meaning everything.
    if (filter.processIds.empty()) {
      throw StrovelError(
          StrovelError::ErrorType::invalidConfiguration,
          "SystemAudio: None of the includedProcessIds can be found, cannot record audio " +
              listText(*configuration.includedProcessIds));
    }
    return filter;
  }
  filter.processIds =
      runningOf(content, configuration.excludedProcessIds.value_or(std::vector<std::int32_t>{}));
  // Exclusions that are not running have been dropped by now. If none remain, the filter asks for
  // everything instead of carrying an empty exclusion list.
  filter.kind = filter.processIds.empty() ? SystemAudioFilter::Kind::everything
                                          : SystemAudioFilter::Kind::allButProcesses;
  return filter;
}

SystemAudioCaptureBackend SystemAudioCaptureBackend::system() {
  SystemAudioCaptureBackend backend;
  backend.accessGranted = platform::capture::screenCaptureAccessGranted;
  backend.shareableContent = [] { return ShareableContent::cached(); };
  backend.makeCapture = SystemAudioCapture::make;
  return backend;
}

std::shared_ptr<SystemAudioRecorder> SystemAudioRecorder::make(
    std::string id, configuration::SystemAudio configuration, std::filesystem::path outputDirectory,
    NDJSONWriter& stdOutWriter, const platform::log::Logger& logger,
    SystemAudioCaptureBackend backend, ScreenRecorderPolicy policy) {
  // Each missing function is filled in separately, so a caller can replace just one of them and
  // keep the system's for the others. The timeouts stay as the caller gave them.
  SystemAudioCaptureBackend defaults = SystemAudioCaptureBackend::system();
  if (!backend.accessGranted) backend.accessGranted = defaults.accessGranted;
  if (!backend.shareableContent) backend.shareableContent = defaults.shareableContent;
  if (!backend.makeCapture) backend.makeCapture = defaults.makeCapture;
  return std::shared_ptr<SystemAudioRecorder>(
      new SystemAudioRecorder(std::move(id), std::move(configuration), std::move(outputDirectory),
                              stdOutWriter, logger, std::move(backend), std::move(policy)));
}

SystemAudioRecorder::SystemAudioRecorder(std::string id, configuration::SystemAudio configuration,
                                         std::filesystem::path outputDirectory,
                                         NDJSONWriter& stdOutWriter,
                                         const platform::log::Logger& logger,
                                         SystemAudioCaptureBackend backend,
                                         ScreenRecorderPolicy policy)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        // Reads id_ and configuration_, so both must be declared before logger_ in the class:
        // members are initialised in the order of their declaration.
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(static_cast<Level>(*configuration_.logLevel));
        return copy;
      }()),
      loggerSource_("SystemAudioRecorder: " + id_),
      backend_(std::move(backend)),
      policy_(std::move(policy)),
      outputDirectory_(std::move(outputDirectory)),
      stdOutWriter_(stdOutWriter),
      audioSampleBufferQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "SystemAudioRecorder.AudioSampleBufferQueue")),
      coordinator_(id_, logger_),
      writers_(
          logger_, loggerSource_, [this] { stopCaptureQuietly(); }, policy_),
      frameTimeout_(logger_, loggerSource_, "SystemAudioRecorder", backend_.frameTimeoutSeconds,
                    [this] {
                      try {
                        stdOutWriter_.write(message::NoRecentFrames{id_});
                      } catch (...) {
                        // A hint for the application; losing it changes nothing here.
                      }
                    }) {
  // Checked while constructing, so without the permission no recorder comes into being and no
  // capture is attempted.
  if (!backend_.accessGranted()) {
    throw StrovelError(StrovelError::ErrorType::missingPermission,
                       "Screen capture permission is required to record system audio.",
                       StrovelError::Permission::screenRecordingAccess)
        .withErrorTitle("missingPermission: screenRecordingAccess");
  }
  logger_.debug("Creating AVAudioFormat", {}, loggerSource_);
  logger_.notice("Created CMAudioFormatDescription for system audio.",
                 {{"formatDescription", "32-bit float, 48000 Hz, 2 channels, interleaved"}},
                 loggerSource_);
  logger_.debug("Using AVOutputSettingsAssistant to create audio outputSettings", {},
                loggerSource_);
  // One set of settings serves every session, and its rate and channel count come from the capture
  // so that the two agree.
  assetWriterSettings_ = AssetWriterSettings::audio(SystemAudioCapture::kSampleRate,
                                                    SystemAudioCapture::kChannelCount, kBitRate);
  logger_.debug(
      "AVOutputSettingsAssistant produced audio outputSettings",
      {{"outputSettings", "aac, 48000 Hz, 2 channels, " + std::to_string(kBitRate) + " bit/s"}},
      loggerSource_);
}

// A handler that locked its weak pointer may hold the last reference, so this can run on the audio
// queue itself. That is why the queue is given up through releaseSampleQueue() and not simply
// reset.
SystemAudioRecorder::~SystemAudioRecorder() {
  frameTimeout_.clear();
  std::unique_ptr<SystemAudioCapture> capture;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but destroyed after it is released, so mutex_ is not held while the
    // capture shuts down.
    capture = std::move(capture_);
  }
  capture.reset();
  // Buffers still queued hold the recorder only weakly: they find it gone.
  releaseSampleQueue(audioSampleBufferQueue_);
}

ShareableContent::Result SystemAudioRecorder::getSharableContent() {
  return readShareableContent(backend_.shareableContent, logger_, loggerSource_,
                              UserMessage::noScreenCaptureKitAudioTryReboot);
}

// Returns only once audio has arrived, so a later prepare() finds something in the ring buffer.
// Throws when the content cannot be read, the filter cannot be built, the capture does not start
// or no buffer comes in time.
void SystemAudioRecorder::setup() {
  ShareableContent::Result content = getSharableContent();
  logger_.debug("Creating SCContentFilter from configuration", {}, loggerSource_);
  SystemAudioFilter filter = makeSystemAudioFilter(content.content, configuration_);
  logger_.debug("Creating SCStream",
                {{"streamConfig",
                  "SCStreamConfiguration capturesAudio:true sampleRate:48000 "
                  "channelCount:2 excludesCurrentProcessAudio:true"}},
                loggerSource_);
  // The recorder owns both the coordinator and the capture that store these handlers. A strong
  // pointer in them would form a cycle and keep the recorder alive for good.
  std::weak_ptr<SystemAudioRecorder> weak = weak_from_this();
  coordinator_.setAudioBufferHandler([weak](const platform::media::SampleBuffer& buffer) {
    if (auto self = weak.lock()) self->onAudioBuffer(buffer);
  });
  coordinator_.setStopErrorHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->onStopError(error);
  });
  auto capture = backend_.makeCapture(std::move(filter), audioSampleBufferQueue_);
  logger_.notice("Created SCStream", {}, loggerSource_);
  logger_.debug("Add StreamOutput to capture screen content", {}, loggerSource_);
  // Both stages of handlers are in place before start(), so the first buffer already finds its way
  // through the coordinator to onAudioBuffer().
  capture->setBufferHandler([weak](const platform::media::SampleBuffer& buffer) {
    if (auto self = weak.lock()) self->coordinator_.handleAudio(buffer);
  });
  capture->setStopHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->coordinator_.stopped(error);
  });
  logger_.debug("Start stream capture", {}, loggerSource_);
  capture->start();  // a failure leaves nothing running
  // The move below empties the local pointer, and the timeout path still needs the capture to stop
  // it. The raw pointer stays valid because capture_ is not replaced before destruction.
  SystemAudioCapture* started = capture.get();
  {
    std::lock_guard lock(mutex_);
    capture_ = std::move(capture);
  }
  logger_.notice("Started stream capture", {}, loggerSource_);
  logger_.debug("Waiting for ring buffer to have a frame", {}, loggerSource_);
  bool hasBuffer;
  {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a buffer that came between start() and this line
    // ends the wait at once.
    hasBuffer = bufferChanged_.wait_for(
        lock, std::chrono::duration<double>(backend_.firstBufferTimeoutSeconds),
        [&] { return buffer_.count() > 0; });
  }
  if (!hasBuffer) {
    // Set-up has failed: the capture must not go on for a recording that will not be.
    started->stop();
    throw StrovelError::internal("Timeout waiting for frame SystemAudioRecorder: " + id_,
                                 UserMessage::noFramesSystemAudioTryReboot);
  }
  logger_.notice("Ring buffer has a frame", {}, loggerSource_);
}

void SystemAudioRecorder::onAudioBuffer(const platform::media::SampleBuffer& buffer) {
  ++totalFramesProcessed_;
  // Appended before the lock is taken and released. setup() then either sees the buffer when it
  // tests the count or is already waiting when the notification comes, so the wake-up cannot be
  // lost.
  buffer_.append(buffer);
  {
    std::lock_guard lock(mutex_);  // pairs with the wait in setup()
  }
  bufferChanged_.notify_all();
  if (logger_.isEnabled(Level::trace)) {
    logger_.trace("Received frame, forwarding to session writers",
                  {{"id", id_}, {"sessionWriters.count", std::to_string(writers_.openCount())}},
                  loggerSource_);
  }
  // Marked as not repeated, so the buffer counts as delivered in the totals logged when a session
  // completes. A writer that throws does not throw here: forward() catches it, asks for the stream
  // to stop and reports the failure.
  writers_.forward(buffer, buffer.presentationTimeStamp(), false);
  frameTimeout_.arm(buffer.presentationTimeStamp());
}

void SystemAudioRecorder::onStopError(std::exception_ptr error) {
  // Under this policy streamStopped() passes the error on as it is, so a null one must be replaced
  // here. Otherwise streamStopped() makes up the missing error itself, taking the free disk space
  // into account.
  if (!error && policy_.reportsStopErrorsUnchanged) {
    error = std::make_exception_ptr(SystemAudioRecorderError(
        SystemAudioRecorderError::Code::screenCaptureKitDidStopWithoutError));
  }
  writers_.streamStopped(error, outputDirectory_);
}

void SystemAudioRecorder::onWriterFailure(std::exception_ptr error) {
  writers_.writerFailed(error);
}

// True also when no capture was ever stored, since there is nothing to stop. The lock covers only
// the reading of the pointer: onAudioBuffer() takes the same mutex and must not be held up while
// stop() runs.
bool SystemAudioRecorder::stopCapture() {
  SystemAudioCapture* capture;
  {
    std::lock_guard lock(mutex_);
    // Only the destructor replaces the capture, and it runs once nobody uses the recorder.
    capture = capture_.get();
  }
  return capture ? capture->stop() : true;
}

// Called when a writer fails, which normally happens in the middle of handling a buffer. A
// separate thread lets that handler return without waiting for the stop. The result is dropped,
// and if the recorder is gone by then nothing is done.
void SystemAudioRecorder::stopCaptureQuietly() {
  std::weak_ptr<SystemAudioRecorder> weak = weak_from_this();
  std::thread([weak] {
    platform::concurrency::setCurrentThreadName("SystemAudioRecorder.StopStream");
    if (auto self = weak.lock()) self->stopCapture();
  }).detach();
}

// Calls must not overlap: the index is read here but taken up only by writers_.add(), and the
// writer list later uses it as the position of the entry.
void SystemAudioRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  std::weak_ptr<SystemAudioRecorder> weak = weak_from_this();
  // Set before the writer exists, so that a report from the writer finds the handler of this
  // session's caller.
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::SystemAudioSession>& sessions) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  logger_.debug("Creating SessionWriter", {}, loggerSource_);
  const int index = writers_.nextIndex();
  // Indexes start at 0, so the third session of a recorder with the id "audio" is named "audio-2".
  std::string sessionId = id_ + "-" + std::to_string(index);
  // A writer made by the policy is given no output callback. Its session reaches the metadata
  // through sessionEndedInvokeMetadataUpdate() and cleanup(), while the default writer can also
  // report by itself.
  auto writer =
      policy_.makeSessionWriter
          ? policy_.makeSessionWriter(sessionId, session, true, false, assetWriterSettings_,
                                      outputDirectory_, nullptr, logger_)
          : std::make_shared<SessionWriter>(sessionId, session, true, false, assetWriterSettings_,
                                            outputDirectory_, true, nullptr, logger_,
                                            [weak, index](const SessionWriter::Output& output) {
                                              if (auto self = weak.lock())
                                                self->reportSession(index, output);
                                            });
  const std::string count = std::to_string(buffer_.count());
  logger_.debug("Processing initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  // Must come before writers_.add(): from then on the writer receives live buffers, and older
  // audio from the ring buffer would arrive after newer audio.
  for (const auto& b : buffer_) writer->processSampleBuffer(b, b.presentationTimeStamp());
  logger_.debug("Processed initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  writers_.add(writer, index, session);
  logger_.notice("Created SessionWriter", {}, loggerSource_);
}

// The index ties a report to its session, whether it comes from the writer's callback or from the
// completion of ended sessions.
void SystemAudioRecorder::reportSession(int index, const SessionWriter::Output& output) {
  metadataUpdater_.updateSession(sessionRecord(output), index);
}

metadata::SystemAudioSession SystemAudioRecorder::sessionRecord(
    const SessionWriter::Output& output) const {
  metadata::SystemAudioSession record;
  // Only the name is recorded, without the output directory.
  record.outputFilename = output.outputURL.filename().string();
  // The length is left out when the output has no numeric duration; the start time is still
  // recorded.
  record.timing = sessionTiming(output);
  return record;
}

// Used for updates during the recording and for the final result, so both carry the configuration
// and have the same form.
Metadata::RecorderOutput SystemAudioRecorder::recorderOutput(
    std::vector<metadata::SystemAudioSession> sessions) const {
  metadata::SystemAudio entry;
  entry.id = id_;
  entry.configuration = configuration_;
  entry.sessions = std::move(sessions);
  return Metadata::RecorderOutput(std::move(entry));
}

// Sessions completed earlier are skipped and those not yet ended keep their writers open. One that
// wrote no media is passed over silently, but another completion error reaches the caller.
void SystemAudioRecorder::sessionEndedInvokeMetadataUpdate() {
  writers_.completeEnded(
      [this](int index, const SessionWriter::Output& output) { reportSession(index, output); });
}

// Built from the outputs of the completed writers, not from earlier updates, so a session that
// kept nothing does not appear in the result.
Metadata::RecorderOutput SystemAudioRecorder::cleanup() {
  const std::vector<SessionWriter::Output> outputs = completeForCleanup();
  std::vector<metadata::SystemAudioSession> sessions;
  for (const auto& output : outputs) sessions.push_back(sessionRecord(output));
  return recorderOutput(std::move(sessions));
}

std::vector<SessionWriter::Output> SystemAudioRecorder::completeForCleanup() {
  std::vector<SessionWriter::Output> outputs = writers_.completeAll(id_);
  // Only a stream that stopped by itself is left alone. After a writer failure the stop was merely
  // requested on another thread, so it is made here again; a stream that is already stopped then
  // costs no more than a warning.
  if (recordingAborted() == RecorderAbortMode::stopped) {
    logger_.debug("Not stopping stream capture, because we already stopped with error.", {},
                  loggerSource_);
  } else {
    logger_.debug("Stopping stream capture.", {}, loggerSource_);
    if (stopCapture()) {
      logger_.notice("Stopped stream capture.", {}, loggerSource_);
    } else {
      logger_.warning(
          "Failed to stop stream capture: The system can’t stop a stream that’s already "
          "stopped or doesn’t exist. (Will continue cleanup.)",
          {}, loggerSource_);
    }
  }
  logger_.debug("Clearing frame timeout.", {}, loggerSource_);
  // Comes after the stop because each buffer arms the timeout again.
  frameTimeout_.clear();
  logger_.notice("Cleared frame timeout.", {}, loggerSource_);
  logger_.debug("Returning Metadata from cleanup",
                {{"id", id_}, {"totalFramesProcessed", std::to_string(totalFramesProcessed())}},
                loggerSource_);
  return outputs;
}

}  // namespace strovel
