#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>

#include <Tarnwell/FrameRepeaterError.h>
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
using Level = platform::log::LogLevel;
using platform::media::MediaTime;

constexpr int kQueueDepth = 8;

MediaTime hostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return MediaTime(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000);
}

Level programLevel(strovel::LogLevel level) { return static_cast<Level>(level); }

std::string seconds(const MediaTime& t) { return std::to_string(t.seconds()); }

std::string boolText(bool b) { return b ? "true" : "false"; }

StrovelError internalError(const std::string& message,
                           std::optional<UserMessage> user = std::nullopt) {
  return StrovelError(StrovelError::ErrorType::internalError, message, std::nullopt, user);
}

}  // namespace

DisplayCaptureBackend DisplayCaptureBackend::system() {
  DisplayCaptureBackend backend;
  backend.accessGranted = platform::capture::screenCaptureAccessGranted;
  backend.displays = platform::capture::DisplaySource::system();
  backend.shareableContent = [] { return ShareableContent::cached(); };
  backend.makeStream = platform::capture::CaptureStream::make;
  return backend;
}

std::shared_ptr<DisplayRecorder> DisplayRecorder::make(std::string id,
                                                       configuration::Display configuration,
                                                       std::filesystem::path outputDirectory,
                                                       NDJSONWriter& stdOutWriter,
                                                       const platform::log::Logger& logger,
                                                       DisplayCaptureBackend backend) {
  DisplayCaptureBackend defaults = DisplayCaptureBackend::system();
  if (!backend.accessGranted) backend.accessGranted = defaults.accessGranted;
  if (!backend.displays) backend.displays = defaults.displays;
  if (!backend.shareableContent) backend.shareableContent = defaults.shareableContent;
  if (!backend.makeStream) backend.makeStream = defaults.makeStream;
  std::shared_ptr<DisplayRecorder> recorder(
      new DisplayRecorder(std::move(id), std::move(configuration), std::move(outputDirectory),
                          stdOutWriter, logger, std::move(backend)));
  std::weak_ptr<DisplayRecorder> weak = recorder;
  recorder->logger_.debug("Set handler for frameRepeater", {}, recorder->loggerSource_);
  recorder->frameRepeater_.setHandler(
      [weak](const CapturedFrame& frame, MediaTime time, std::optional<MediaTime> added) {
        if (auto self = weak.lock()) self->frameRepeaterHandler(frame, time, added);
      });
  // Joined by the destructor, so it may use the recorder without owning it.
  recorder->frameTimeoutThread_ =
      std::jthread([raw = recorder.get()](std::stop_token stop) { raw->frameTimeoutLoop(stop); });
  return recorder;
}

DisplayRecorder::DisplayRecorder(std::string id, configuration::Display configuration,
                                 std::filesystem::path outputDirectory, NDJSONWriter& stdOutWriter,
                                 const platform::log::Logger& logger, DisplayCaptureBackend backend)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(programLevel(*configuration_.logLevel));
        return copy;
      }()),
      loggerSource_("DisplayRecorder: " + id_),
      backend_(std::move(backend)),
      outputDirectory_(std::move(outputDirectory)),
      stdOutWriter_(stdOutWriter),
      videoSampleBufferQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "DisplayRecorder.VideoSampleBufferQueue")),
      frameRepeater_(1.0),
      coordinator_(id_, logger_) {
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
      display_ = d;
      found = true;
    }
  }
  if (!found) {
    if (auto mirrored = backend_.displays->mirrorOf(configuration_.displayId)) {
      throw DisplayRecorderError(DisplayRecorderError::Code::notActiveIsMirrorOf, *mirrored);
    }
    throw DisplayRecorderError(DisplayRecorderError::Code::notActiveDisplay,
                               configuration_.displayId);
  }
  logger_.debug("Creating DisplayRecorderOutput", {}, loggerSource_);
  output_ = DisplayRecorderOutput::make(display_, configuration_.cropRect,
                                        configuration_.videoCompressionSettings);
  logger_.notice("Created DisplayRecorderOutput", {{"output", output_.description()}},
                 loggerSource_);
}

DisplayRecorder::~DisplayRecorder() {
  frameTimeoutThread_.request_stop();
  if (frameTimeoutThread_.joinable()) frameTimeoutThread_.join();
  frameRepeater_.stop();
  std::unique_ptr<platform::capture::CaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
  }
  stream.reset();  // joins the capture thread
}

std::optional<RecorderAbortMode> DisplayRecorder::recordingAborted() const {
  std::lock_guard lock(mutex_);
  return recordingAborted_;
}

void DisplayRecorder::setup() {
  // The shareable content.
  logger_.debug("Accessing ShareableContent", {}, loggerSource_);
  ShareableContent::Result content;
  try {
    content = backend_.shareableContent();
  } catch (const ShareableContentTimeoutError&) {
    logger_.warning("Timeout accessing ShareableContent", {}, loggerSource_);
    throw internalError("Timeout accessing SCShareableContent.current",
                        UserMessage::noScreenCaptureKitScreenTryReboot);
  }
  logger_.notice(
      "Received ShareableContent",
      {{"attempt", std::to_string(content.attempt)}, {"restarted", boolText(content.restarted)}},
      loggerSource_);

  logger_.debug("Creating SCContentFilter from configuration", {}, loggerSource_);
  DisplayContentFilter filter = makeDisplayContentFilter(content.content, configuration_);

  platform::capture::StreamConfiguration config;
  config.display = filter.display;
  config.filter = filter.filter;
  config.sourceRect = output_.cropRect;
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
  stream->setSampleHandler([weak](const platform::capture::CapturedSample& sample) {
    auto self = weak.lock();
    if (!self) return;
    // A report that nothing changed shows the stream alive as much as a new frame does.
    if (sample.status != platform::capture::FrameStatus::complete) self->armFrameTimeout({});
    self->coordinator_.handle(sample);
  });
  stream->setStopHandler([weak](std::exception_ptr error) {
    if (auto self = weak.lock()) self->coordinator_.stopped(error);
  });
  logger_.debug("Enable verbose SCK logging", {}, loggerSource_);
  coordinator_.setVerboseLogging(true);

  logger_.debug("Start stream capture", {}, loggerSource_);
  stream->start();  // a failure leaves nothing running
  platform::capture::CaptureStream* started = stream.get();
  {
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
  }
  logger_.notice("Started stream capture", {}, loggerSource_);

  logger_.debug("Waiting for ring buffer to have a frame", {}, loggerSource_);
  bool hasFrame;
  {
    std::unique_lock lock(mutex_);
    hasFrame = bufferChanged_.wait_for(
        lock, std::chrono::duration<double>(backend_.firstFrameTimeoutSeconds),
        [&] { return buffer_.count() > 0; });
  }
  if (!hasFrame) {
    // Set-up has failed: the stream must not go on capturing for a recording that will not be.
    try {
      started->stop();
    } catch (const std::exception& e) {
      logger_.warning("Failed to stop stream capture after set-up failed", {{"error", e.what()}},
                      loggerSource_);
    }
    throw internalError("Timeout waiting for frame DisplayRecorder: " + id_,
                        UserMessage::noFramesDisplayTryReboot);
  }
  logger_.notice("Ring buffer has a frame", {}, loggerSource_);
  logger_.debug("Disable verbose SCK logging", {}, loggerSource_);
  coordinator_.setVerboseLogging(false);
  logger_.notice("Setup complete", {}, loggerSource_);
}

void DisplayRecorder::onCapturedFrame(const CapturedFrame& frame) {
  const MediaTime pts = frame.sampleBuffer.presentationTimeStamp();
  if (totalFramesProcessed_.load() == 0) {
    const MediaTime host = hostTimeNow();
    const double delta = host.seconds() - pts.seconds();
    platform::log::Metadata m{{"framePTS", seconds(pts)}, {"hostTime", seconds(host)}};
    logger_.debug("Checking delta of presentation time stamp to host time clock.", m,
                  loggerSource_);
    m["hostTimeDelta"] = std::to_string(delta);
    if (std::fabs(delta) < 0.1) {
      isClockTrusted_.store(true);
      logger_.notice(
          "Trivial delta between presentation time stamp to host time clock, will trust frame "
          "PTS.",
          m, loggerSource_);
    } else {
      isClockTrusted_.store(false);
      logger_.warning(
          "Non-trivial delta between presentation time stamp to host time clock, will use host "
          "time clock instead.",
          m, loggerSource_);
    }
  }
  const MediaTime time = isClockTrusted_.load() ? pts : hostTimeNow();
  try {
    frameRepeater_.append(frame, time);
  } catch (const tarnwell::FrameRepeaterError&) {
    logger_.error("Frame repeater handler is missing, ignoring.", {}, loggerSource_);
  }
  ++totalFramesProcessed_;
}

void DisplayRecorder::onStopError(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    recordingAborted_ = RecorderAbortMode::stopped;
  }
  auto reported =
      createErrorFromStopError(error, isVolumeLowOnDiskSpace(outputDirectory_, logger_), logger_);
  platform::log::Metadata m{{"error", Globals::describe(reported)}};
  logger_.debug("Reporting aborted recording due to error.", m, loggerSource_);
  Globals::handleRecorderAbortedRecording(reported, RecorderAbortMode::stopped);
  logger_.notice("Reported aborted recording due to error.", m, loggerSource_);
}

void DisplayRecorder::frameRepeaterHandler(const CapturedFrame& frame, MediaTime time,
                                           std::optional<MediaTime> repeatAddedTime) {
  if (repeatAddedTime && logger_.isEnabled(Level::debug)) {
    logger_.debug("Repeating capture frame.", {{"after", seconds(*repeatAddedTime)}},
                  loggerSource_);
  }
  buffer_.append(Delivery{frame, time, repeatAddedTime.has_value()});
  {
    std::lock_guard lock(mutex_);  // pairs with the wait in setup()
  }
  bufferChanged_.notify_all();
  std::vector<WriterEntry> writers;
  {
    std::lock_guard lock(mutex_);
    // The writers of sessions still open; a completed session keeps only its output.
    std::copy_if(sessionWriters_.begin(), sessionWriters_.end(), std::back_inserter(writers),
                 [](const WriterEntry& entry) { return entry.writer != nullptr; });
  }
  if (logger_.isEnabled(Level::trace)) {
    logger_.trace("Received frame, forwarding to session writers",
                  {{"id", id_},
                   {"sessionWriters.count", std::to_string(writers.size())},
                   {"isClockTrusted", boolText(isClockTrusted_.load())}},
                  loggerSource_);
  }
  for (auto& entry : writers) {
    try {
      entry.counts->count(*entry.session, time, repeatAddedTime.has_value());
      entry.writer->processSampleBuffer(frame.sampleBuffer, time);
    } catch (...) {
      auto error = std::current_exception();
      platform::log::Metadata m{{"error", Globals::describe(error)}};
      logger_.error("Error from writer.onCapturedFrame, stopping stream", m, loggerSource_);
      stopStreamQuietly();
      {
        std::lock_guard lock(mutex_);
        recordingAborted_ = RecorderAbortMode::failed;
      }
      logger_.debug("Reporting aborted recording due to error.", m, loggerSource_);
      Globals::handleRecorderAbortedRecording(error, RecorderAbortMode::failed);
      logger_.notice("Reported aborted recording due to error.", m, loggerSource_);
    }
  }
  // Repeats do not count: they would hide a stream that no longer delivers anything.
  if (!repeatAddedTime) armFrameTimeout(frame.sampleBuffer.presentationTimeStamp());
}

// Asks the stream to stop from a thread of its own, so that the frame path does not wait.
void DisplayRecorder::stopStreamQuietly() {
  std::weak_ptr<DisplayRecorder> weak = weak_from_this();
  std::thread([weak] {
    platform::concurrency::setCurrentThreadName("DisplayRecorder.StopStream");
    auto self = weak.lock();
    if (!self) return;
    try {
      self->stopStream();
    } catch (const std::exception&) {
    }
  }).detach();
}

void DisplayRecorder::stopStream() {
  platform::capture::CaptureStream* stream;
  {
    std::lock_guard lock(mutex_);
    // Only the destructor replaces the stream, and it runs once nobody uses the recorder.
    stream = stream_.get();
  }
  if (stream) stream->stop();
}

void DisplayRecorder::armFrameTimeout(std::optional<MediaTime> newFrameTime) {
  std::optional<MediaTime> previous;
  MediaTime frameTime;
  {
    std::lock_guard lock(timeoutMutex_);
    frameTimeoutDeadline_ = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(backend_.frameTimeoutSeconds));
    if (newFrameTime) frameTimeoutFrameTime_ = *newFrameTime;
    frameTime = frameTimeoutFrameTime_;
    previous = frameTimeoutTime_;
    frameTimeoutTime_.reset();
  }
  timeoutChanged_.notify_all();
  if (previous) {
    logger_.notice("Received new frame after previous long time between frames",
                   {{"previousPresentationTime", previous->debugDescription()},
                    {"currentPrestationTime", frameTime.debugDescription()}},
                   loggerSource_);
  }
}

void DisplayRecorder::frameTimeoutLoop(std::stop_token stop) {
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(backend_.frameTimeoutSeconds));
  platform::concurrency::setCurrentThreadName("DisplayRecorder.FrameTimeout");
  std::unique_lock lock(timeoutMutex_);
  while (!stop.stop_requested()) {
    if (!frameTimeoutDeadline_) {
      timeoutChanged_.wait(lock, stop, [&] { return frameTimeoutDeadline_.has_value(); });
      continue;
    }
    auto deadline = *frameTimeoutDeadline_;
    if (timeoutChanged_.wait_until(lock, stop, deadline, [&] {
          return !frameTimeoutDeadline_ || *frameTimeoutDeadline_ != deadline;
        })) {
      continue;  // re-armed or cleared
    }
    if (stop.stop_requested()) return;
    const MediaTime frameTime = frameTimeoutFrameTime_;
    frameTimeoutTime_ = frameTime;
    frameTimeoutDeadline_ = deadline + interval;
    lock.unlock();
    logger_.notice("Didn't receive new frames for a few seconds",
                   {{"originalPresentationTime", frameTime.debugDescription()}}, loggerSource_);
    try {
      stdOutWriter_.write(message::NoRecentFrames{id_});
    } catch (...) {
      // The line is a hint for the application; losing it changes nothing here.
    }
    lock.lock();
  }
}

void DisplayRecorder::prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) {
  std::weak_ptr<DisplayRecorder> weak = weak_from_this();
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::DisplaySession>& sessions) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  logger_.debug("Creating SessionWriter", {}, loggerSource_);
  int index;
  {
    std::lock_guard lock(mutex_);
    index = int(sessionWriters_.size());
  }
  auto writer = std::make_shared<SessionWriter>(
      id_ + "-" + std::to_string(index), session, false, true, output_.assetWriterSettings,
      outputDirectory_, true, nullptr, logger_, [weak, index](const SessionWriter::Output& output) {
        if (auto self = weak.lock()) self->reportSession(index, output);
      });
  const std::string count = std::to_string(buffer_.count());
  logger_.debug("Processing initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  auto counts = std::make_shared<FrameCounts>();
  for (const Delivery& d : buffer_) {
    counts->count(*session, d.time, d.repeat);
    writer->processSampleBuffer(d.frame.sampleBuffer, d.time);
  }
  logger_.notice("Processed initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  {
    std::lock_guard lock(mutex_);
    sessionWriters_.push_back({writer, index, session, std::nullopt, counts});
  }
  logger_.notice("Created SessionWriter", {}, loggerSource_);
}

void DisplayRecorder::reportSession(int index, const SessionWriter::Output& output) {
  metadataUpdater_.updateSession(sessionRecord(output), index);
}

metadata::DisplaySession DisplayRecorder::sessionRecord(const SessionWriter::Output& output) const {
  metadata::DisplaySession record;
  record.outputFilename = output.outputURL.filename().string();
  if (output.metadataURL) record.changesFilename = output.metadataURL->filename().string();
  record.displayRefreshRate = output_.displayRefreshRate;
  const auto& b = output_.recordBounds;
  record.bounds = Bounds{b.x, b.y, b.width, b.height};
  record.recordingScale = output_.recordingScale;
  std::optional<double> length;
  if (output.duration && output.duration->isNumeric()) length = output.duration->seconds();
  record.timing = metadata::SessionTiming::make(output.startTime, length);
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

SessionWriter::Output DisplayRecorder::completeSession(const WriterEntry& entry) {
  if (entry.finished) return *entry.finished;
  SessionWriter::Output output = entry.writer->completeRecording();
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    WriterEntry& kept = sessionWriters_.at(std::size_t(entry.index));
    if (!kept.finished) {
      kept.finished = output;
      kept.writer.reset();
      first = true;
    }
  }
  if (first) {
    logger_.notice("Completed session writer.",
                   {{"session", std::to_string(entry.index)},
                    {"framesDelivered", std::to_string(entry.counts->delivered.load())},
                    {"framesRepeated", std::to_string(entry.counts->repeated.load())}},
                   loggerSource_);
  }
  return output;
}

void DisplayRecorder::FrameCounts::count(const Session& session, const MediaTime& time,
                                         bool repeat) {
  // Read before the writer sees the frame: the conductor moves a bound to the present, which is
  // after the frame's time, so the writer's gate judges the frame the same way.
  if (!session.contains(time.seconds())) return;
  ++(repeat ? repeated : delivered);
}

void DisplayRecorder::sessionEndedInvokeMetadataUpdate() {
  std::vector<WriterEntry> writers;
  {
    std::lock_guard lock(mutex_);
    writers = sessionWriters_;
  }
  for (auto& entry : writers) {
    // A session that is only prepared (or still running) has nothing to complete yet: its
    // writer stays open for it.
    if (!entry.finished && !entry.session->hasEnded()) {
      logger_.debug("Session has not ended, leaving its writer open.",
                    {{"session", std::to_string(entry.index)}}, loggerSource_);
      continue;
    }
    reportSession(entry.index, completeSession(entry));
  }
}

Metadata::RecorderOutput DisplayRecorder::cleanup() {
  std::vector<WriterEntry> writers;
  std::optional<RecorderAbortMode> aborted;
  {
    std::lock_guard lock(mutex_);
    writers = sessionWriters_;
    aborted = recordingAborted_;
  }
  if (aborted == RecorderAbortMode::failed) {
    throw internalError("Received cleanup after fatal error, unable to do so.");
  }
  platform::log::Metadata m{{"id", id_}, {"sessionWriters.count", std::to_string(writers.size())}};
  logger_.debug("Completing all session writers", m, loggerSource_);
  std::vector<std::future<SessionWriter::Output>> completions;
  for (auto& entry : writers) {
    completions.push_back(std::async(std::launch::async, [this, entry] {
      platform::concurrency::setCurrentThreadName("DisplayRecorder.Complete");
      return completeSession(entry);
    }));
  }
  std::vector<SessionWriter::Output> outputs;
  std::exception_ptr failure;
  for (auto& c : completions) {
    try {
      outputs.push_back(c.get());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  logger_.notice("Completed all session writers", m, loggerSource_);

  if (aborted == RecorderAbortMode::stopped) {
    logger_.debug("Not stopping stream capture, because we already stopped with error.", {},
                  loggerSource_);
  } else {
    logger_.debug("Stopping stream capture.", {}, loggerSource_);
    try {
      stopStream();
    } catch (const CaptureError& e) {
      if (e.code() != CaptureError::Code::alreadyStopped) throw;
      logger_.warning(
          "Failed to stop stream capture: The system can’t stop a stream that’s already "
          "stopped or doesn’t exist. (Will continue cleanup.)",
          {}, loggerSource_);
    }
    logger_.notice("Stopped stream capture.", {}, loggerSource_);
  }
  logger_.debug("Clearing frame timeout.", {}, loggerSource_);
  {
    std::lock_guard lock(timeoutMutex_);
    frameTimeoutDeadline_.reset();
  }
  timeoutChanged_.notify_all();
  logger_.notice("Cleared frame timeout.", {}, loggerSource_);
  logger_.debug("Returning Metadata from cleanup",
                {{"id", id_}, {"totalFramesProcessed", std::to_string(totalFramesProcessed_)}},
                loggerSource_);
  std::vector<metadata::DisplaySession> sessions;
  for (const auto& output : outputs) sessions.push_back(sessionRecord(output));
  return recorderOutput(std::move(sessions));
}

}  // namespace strovel
