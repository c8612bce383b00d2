// The capture engine's construction, sample path and sessions.
#include <strovel/DeviceRecorders/CaptureHelper.h>

#include <Tarnwell/FrameRepeaterError.h>
#include <platform/concurrency/Task.h>
#include <platform/media/PixelRotation.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/VideoOrientationChangesMetadataWriter.h>
#include <strovel/Session/FileNameId.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Session/SessionWriterError.h>
#include <strovel/Utilities/ConcurrentMap.h>
#include <strovel/Utilities/Globals.h>

#include "CaptureHelperEntry.h"

namespace strovel {

namespace media = platform::media;

// The module's own name: the source of the few lines that do not name the engine.
constexpr std::string_view kModuleSource = "strovel";

// Takes the size from the pixel buffer if there is one, otherwise from a video format description.
// A sample with neither gives nullopt, which processSampleBuffer reads as "leave the frame as it
// is" and useFirstFrameSize as an error.
std::optional<CaptureHelper::Dimensions> videoDimensions(const media::SampleBuffer& s) {
  if (const auto& image = s.imageBuffer()) {
    return CaptureHelper::Dimensions{image->width(), image->height()};
  }
  if (const auto& format = s.formatDescription()) {
    if (format->mediaType() == media::MediaType::video) {
      return CaptureHelper::Dimensions{format->width(), format->height()};
    }
  }
  return std::nullopt;
}

// Refuses a bad id or media type before anything is built, then constructs and configures in two
// steps. configure() calls weak_from_this(), which yields nothing until a shared_ptr owns the
// object, so its work cannot move into the constructor. If configure() throws, the engine is
// destroyed again and the caller gets the exception.
std::shared_ptr<CaptureHelper> CaptureHelper::make(
    std::string id, std::shared_ptr<platform::capture::CaptureInput> input,
    bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
    AssetWriterSettings assetWriterSettings, std::filesystem::path outputDirectory,
    bool useDynamicVideoSize, bool isContinutityCamera, bool isElgatoCamLink4K,
    UserMessage firstFrameTimeoutUserMessage,
    std::shared_ptr<AudioSilenceDetector> audioSilenceDetector,
    std::shared_ptr<AudioRenderer> audioRenderer, platform::log::Logger logger,
    std::optional<OlderVariant> older) {
  // Session ids "<id>-<k>" name files in the recording folder.
  if (!isValidFileNameId(id)) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Capture engine id is not a valid file name: " + id);
  }
  // Read before the settings are moved into the constructor call below. Later code relies on this
  // check: it knows an audio path through the gap filler and a video path through the frame
  // repeater, and no third one.
  const auto type = assetWriterSettings.mediaType;
  if (type != media::MediaType::video && type != media::MediaType::audio) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "CaptureHelper not supporting AVMediaType");
  }
  std::shared_ptr<CaptureHelper> engine(new CaptureHelper(
      std::move(id), std::move(input), enableUnboundedBackpressureBuffer, logMultipleSamplesWarning,
      std::move(assetWriterSettings), std::move(outputDirectory), useDynamicVideoSize,
      isContinutityCamera, isElgatoCamLink4K, firstFrameTimeoutUserMessage,
      std::move(audioSilenceDetector), std::move(audioRenderer), std::move(logger),
      std::move(older)));
  engine->configure();
  return engine;
}

// Members are initialised in the order the class declares them, not in the order of this list. id_
// must therefore be declared before loggerSource_, and older_ before the two enabled flags,
// because their initialisers read those members. With an older variant both flags are false, so
// neither the timed gap filler nor the frame repeater is fed.
CaptureHelper::CaptureHelper(std::string id, std::shared_ptr<platform::capture::CaptureInput> input,
                             bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
                             AssetWriterSettings assetWriterSettings,
                             std::filesystem::path outputDirectory, bool useDynamicVideoSize,
                             bool isContinutityCamera, bool isElgatoCamLink4K,
                             UserMessage firstFrameTimeoutUserMessage,
                             std::shared_ptr<AudioSilenceDetector> audioSilenceDetector,
                             std::shared_ptr<AudioRenderer> audioRenderer,
                             platform::log::Logger logger, std::optional<OlderVariant> older)
    : sampleBufferQueue_(
          std::make_shared<platform::concurrency::SerialQueue>("CaptureHelperSampleBufferQueue")),
      id_(std::move(id)),
      logger_(std::move(logger)),
      loggerSource_("CaptureHelper: " + id_),
      input_(std::move(input)),
      enableUnboundedBackpressureBuffer_(enableUnboundedBackpressureBuffer),
      logMultipleSamplesWarning_(logMultipleSamplesWarning),
      outputDirectory_(std::move(outputDirectory)),
      useDynamicVideoSize_(useDynamicVideoSize),
      isContinutityCamera_(isContinutityCamera),
      isElgatoCamLink4K_(isElgatoCamLink4K),
      firstFrameTimeoutUserMessage_(firstFrameTimeoutUserMessage),
      audioSilenceDetector_(std::move(audioSilenceDetector)),
      audioRenderer_(std::move(audioRenderer)),
      older_(std::move(older)),
      hostClock_(tarnwell::HostClock::system()),
      timedAudioGapFillerEnabled_(!older_ &&
                                  assetWriterSettings.mediaType == media::MediaType::audio),
      frameRepeaterEnabled_(!older_ && assetWriterSettings.mediaType == media::MediaType::video),
      timedAudioGapFiller_(1.0),
      frameRepeater_(1.0),
      assetWriterSettings_(std::move(assetWriterSettings)) {}

void CaptureHelper::configure() {
  // Frames are turned on the CPU (rotateQuarterTurn); there is no rendering context to make
  // beyond the pool that set-up creates.
  logger_.debug("Creating CIContext for rotated CMSampleBuffers", {}, loggerSource_);
  logger_.notice("Created CIContext", {}, loggerSource_);
  logger_.debug("Configuring AVCaptureSession.", {}, loggerSource_);
  // Throwing here leaves a constructed engine without an input, which is why the destructor tests
  // input_ before it stops it.
  if (!input_) throw DeviceError::make(DeviceError::Case::cantAddDeviceToSession);
  const auto type = assetWriterSettings_.mediaType;
  if (input_->mediaType() != type) {
    throw DeviceError::make(DeviceError::Case::cantFindEnabledConnection);
  }
  // The handlers hold the engine weakly. The engine owns the input, the gap filler and the
  // repeater, so a strong reference stored in one of them would form a cycle and the engine would
  // never be destroyed. A callback that comes after the engine has gone finds no owner and does
  // nothing.
  std::weak_ptr<CaptureHelper> weak = weak_from_this();
  input_->setHandlers(
      sampleBufferQueue_,
      [weak](const SampleBuffer& sample) {
        if (auto self = weak.lock()) self->captureOutput(sample);
      },
      [weak](const SampleBuffer& sample) {
        if (auto self = weak.lock()) self->captureOutputDidDrop(sample);
      });
  logger_.notice("Configured AVCaptureSession.",
                 {{"mediaType", media::mediaTypeIdentifier(type)},
                  {"inputs", "1"},
                  {"outputs", "1"},
                  {"connections", "1"}},
                 loggerSource_);

  logger_.debug("Set handler for frameRepeater", {}, kModuleSource);
  // This joins the stages for audio: captureOutput appends to the gap filler, and what the filler
  // hands out goes on through processSampleBuffer, where it gets its host time.
  timedAudioGapFiller_.setHandler([weak](const SampleBuffer& buffer) {
    if (auto self = weak.lock()) self->processSampleBuffer(buffer);
  });
  // The optional time marks a repeat. frameRepeaterHandler counts a sample that carries it as
  // repeated, and one without it as an ordinary frame.
  frameRepeater_.setHandler(
      [weak](const SampleBuffer& sample, MediaTime time, std::optional<MediaTime> added) {
        if (auto self = weak.lock()) self->frameRepeaterHandler(sample, time, added);
      });
}

// The ended-session completions stop first, because their callbacks use a plain pointer to this
// engine. After cleanup() these calls come a second time; stopTimers(), for one, then finds no
// stall timer left to stop.
CaptureHelper::~CaptureHelper() {
  // cleanup() has normally done all of this; an engine given up without it stops here.
  endedSessions_.stop();
  stopTimers();
  if (input_) input_->stopRunning();
  frameRepeater_.stop();
  timedAudioGapFiller_.stop();
}

std::optional<CaptureHelper::Dimensions> CaptureHelper::initialDimensions() const {
  std::lock_guard lock(mutex_);
  return initialDimensions_;
}

AssetWriterSettings CaptureHelper::assetWriterSettings() const {
  std::lock_guard lock(mutex_);
  return assetWriterSettings_;
}

// Returns a copy of the list, so callers walk it without holding mutex_. The shared pointers keep
// an entry and its writer alive even when complete() swaps that entry out of the list meanwhile.
std::vector<std::shared_ptr<CaptureHelper::Entry>> CaptureHelper::entries() const {
  std::lock_guard lock(mutex_);
  return sessionWriters_;
}

// --- The sample path.

void CaptureHelper::captureOutput(const SampleBuffer& sample) {
  // The older variant has its own path: its gap filler turns one sample into a list, and each
  // result goes straight to processSampleBuffer. Delivery counting, silence detection and audio
  // rendering below are skipped, in line with setup(), which starts no health or stall timer for
  // it.
  if (older_) {
    std::vector<SampleBuffer> filled;
    try {
      filled = older_->gapFiller(sample);
    } catch (...) {
      const auto error = std::current_exception();
      logger_.error("Error from audio gap filler, stopping capture session",
                    {{"error", Globals::describe(error)}}, loggerSource_);
      // Not from here: this thread may be the one a stop waits for.
      platform::concurrency::startDetachedTask([input = input_] { input->stopRunning(); },
                                               "capture-stop");
      older_->reportAbort(error, RecorderAbortMode::failed);
      return;
    }
    for (const auto& each : filled) processSampleBuffer(each);
    return;
  }
  // Counting comes before any filling or repeating, so the health figures and the stall check see
  // what the device delivered and not what the engine made up. The silence detector and the
  // renderer get the sample untouched for the same reason of order.
  countDeliveredSample();
  if (audioSilenceDetector_) audioSilenceDetector_->process(sample);
  if (audioRenderer_) audioRenderer_->enqueue(sample);
  if (!timedAudioGapFillerEnabled_) {
    processSampleBuffer(sample);
    return;
  }
  try {
    timedAudioGapFiller_.append(sample);
  } catch (const tarnwell::FrameRepeaterError& error) {
    if (error.code() == tarnwell::FrameRepeaterError::Code::handlerNotSet) {
      logger_.error("Timed audio gap filler handler is missing, ignoring.", {}, loggerSource_);
    }
    // Stopped: the engine is being cleaned up, and the sample goes nowhere.
  }
}

// Works out the sample's host time, turns the frame if its size has changed, and hands both to the
// frame repeater or directly to the writers. The adjusted time travels beside the sample; the
// sample keeps its own presentation time, which setup() needs when it times buffered samples
// again.
void CaptureHelper::processSampleBuffer(const SampleBuffer& originalSampleBuffer) {
  MediaTime adjustedPTS;
  if (isClockTrusted_.load()) {
    // The clock is asked for again with each sample because it can disappear while capturing.
    // Falling back to the sample's own time keeps the recording going.
    if (auto clock = input_->synchronizationClock()) {
      adjustedPTS = clock->convertToHostTime(originalSampleBuffer.presentationTimeStamp());
    } else {
      logger_.warning(
          "Synchronization clock disappeared, using original PTS instead. Audio sync might be "
          "affected.",
          {}, loggerSource_);
      adjustedPTS = originalSampleBuffer.presentationTimeStamp();
    }
  } else {
    // Until setup() has proved the clock, and for good if the proof fails, a sample is timed by
    // its arrival here.
    adjustedPTS = hostClock_->now();
  }

  SampleBuffer sample = originalSampleBuffer;
  if (useDynamicVideoSize_) {
    // There are no initial dimensions until useFirstFrameSize has stored them, so frames that
    // arrive before that pass unturned. Afterwards, with a first frame of 1920x1080, a 1080x1920
    // frame differs and is turned back to 1920x1080, while a frame of the first size skips the
    // turn.
    const auto initial = initialDimensions();
    const auto size = videoDimensions(originalSampleBuffer);
    if (initial && size && *size != *initial) {
      auto rotated = rotateSampleBuffer(originalSampleBuffer);
      // A frame the writer could not take at its size is not passed on: the repeats of the
      // last good frame bridge it.
      if (!rotated) return;
      sample = std::move(*rotated);
    }
  }

  // Audio, and everything in the older variant, goes directly to the fan-out. The empty optional
  // says that the sample is no repeat.
  if (!frameRepeaterEnabled_) {
    frameRepeaterHandler(sample, adjustedPTS, std::nullopt);
    return;
  }
  try {
    frameRepeater_.append(sample, adjustedPTS);
  } catch (const tarnwell::FrameRepeaterError& error) {
    if (error.code() == tarnwell::FrameRepeaterError::Code::handlerNotSet) {
      logger_.error("Frame repeater handler is missing, ignoring.", {}, loggerSource_);
    }
  }
}

// Gives nullopt on every failure instead of throwing, so one frame that cannot be turned costs
// that frame and not the capture.
std::optional<media::SampleBuffer> CaptureHelper::rotateSampleBuffer(const SampleBuffer& sample) {
  logger_.trace("Creating rotated CMSampleBuffer", {}, kModuleSource);
  const auto& image = sample.imageBuffer();
  if (!image) {
    logger_.error("Cannot rotate CMSampleBuffer, no imageBuffer", {}, kModuleSource);
    return std::nullopt;
  }
  std::shared_ptr<media::PixelBuffer> rotated;
  try {
    rotated = rotatePixelBuffer(*image);
  } catch (const std::exception& error) {
    logger_.error("Cannot rotate CMSampleBuffer", {{"error", error.what()}}, kModuleSource);
    return std::nullopt;
  }
  if (!rotated) {
    logger_.error("Cannot rotate CMSampleBuffer, no rotated PixeBuffer", {}, kModuleSource);
    return std::nullopt;
  }
  // withTiming puts back the decode time, which the image() call is not given. The attachments
  // mark the sample as turned and carry the captured image, so the original pixel buffer stays
  // alive as long as the turned sample does.
  SampleBuffer out =
      SampleBuffer::image(rotated, sample.presentationTimeStamp(), sample.duration())
          .withTiming(sample.presentationTimeStamp(), sample.decodeTimeStamp(), sample.duration())
          .withAttachment(media::kVideoRotatedAttachment, true)
          .withAttachment(media::kCapturedImageAttachment,
                          std::shared_ptr<const media::PixelBuffer>(image));
  logger_.trace("Created rotated CMSampleBuffer", {}, kModuleSource);
  return out;
}

// Copies the turned pixels into a buffer from the pool that useFirstFrameSize made. It returns
// null when there is no pool or the pool yields no buffer, and throws when the turn itself fails;
// rotateSampleBuffer handles both.
std::shared_ptr<media::PixelBuffer> CaptureHelper::rotatePixelBuffer(
    const media::PixelBuffer& image) {
  std::shared_ptr<media::PixelBufferPool> pool;
  {
    // The lock covers just the copy of the pointer. Creating the buffer and turning the pixels
    // take longer and run without it, so other users of mutex_ are not held up by a frame.
    std::lock_guard lock(mutex_);
    pool = pixelBufferPool_;
  }
  if (!pool) return nullptr;
  std::shared_ptr<media::PixelBuffer> rotated;
  try {
    rotated = pool->createPixelBuffer();
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!rotated) return nullptr;
  // A quarter turn counter-clockwise (orientation 8); throws for a frame whose size is not the
  // first frame's turned.
  media::rotateQuarterTurn(image, *rotated, media::QuarterTurn::counterClockwise);
  return rotated;
}

// The end of the sample path: keeps the sample in the ring buffer, wakes a waiting setup and feeds
// the session writers. Originals and repeats both pass through here.
void CaptureHelper::frameRepeaterHandler(const SampleBuffer& adjustedSampleBuffer,
                                         const MediaTime& adjustedPTS,
                                         const std::optional<MediaTime>& repeatAddedTime) {
  if (repeatAddedTime) countRepeatedFrame(*repeatAddedTime);
  std::function<void()> hook;
  std::vector<std::shared_ptr<Entry>> writers;
  // Held to the end of the method, so that prepare() sees a sample either in the buffer or in the
  // live stream, not in both or neither. The lock order is fanOutMutex_ first and mutex_ inside
  // it; taking them the other way round could deadlock.
  std::lock_guard fanOut(fanOutMutex_);
  buffer_.append({adjustedSampleBuffer, adjustedPTS});
  {
    std::lock_guard lock(mutex_);
    // Both are copied out, because the hook locks mutex_ itself and clears bufferChanged_ while it
    // runs. Calling the stored function in place would destroy it during its own call.
    hook = bufferChanged_;
    writers = sessionWriters_;
  }
  if (hook) hook();
  // The test spares the sample path the building of these strings for each sample when trace
  // logging is off.
  if (logger_.isEnabled(platform::log::LogLevel::trace)) {
    logger_.trace("Received sample buffer, forwarding to writers.",
                  {{"isClockTrusted", isClockTrusted_.load() ? "true" : "false"},
                   {"samplePTS", secondsText(adjustedSampleBuffer.presentationTimeStamp())},
                   {"adjustedPTS", secondsText(adjustedPTS)},
                   {"sessionWriters", std::to_string(writers.size())}},
                  loggerSource_);
  }
  for (const auto& entry : writers) {
    if (!entry->writer) continue;  // a complete session
    entry->writer->processSampleBuffer(adjustedSampleBuffer, adjustedPTS);
    // The writer has reported its failure itself; the engine stops the input, once per writer.
    if (auto failure = entry->writer->failure(); failure && !entry->failureHandled.exchange(true)) {
      logger_.error("Error from writer.processSampleBuffer, stopping capture session",
                    {{"error", failure->domain() + " " + std::to_string(failure->code()) + ": " +
                                   failure->localizedDescription()}},
                    loggerSource_);
      // Not from here: this thread may be the one a stop waits for.
      platform::concurrency::startDetachedTask([input = input_] { input->stopRunning(); },
                                               "capture-stop");
    }
  }
}

// --- Sessions.

void CaptureHelper::prepare(std::shared_ptr<const Session> session, bool segmented,
                            UpdateMetadata updateMetadata) {
  // Held for the whole method, so no live sample arrives between the replay of the buffer and the
  // moment the writer joins the list. Samples that come meanwhile wait and then reach the new
  // writer in order.
  std::lock_guard fanOut(fanOutMutex_);
  // Entries are replaced in place and not removed, so the list's size is the next free number. For
  // id "cam" the sessions are "cam-0", "cam-1" and so on. A prepare that throws adds no entry, and
  // the next one takes the same number.
  const std::int64_t k = static_cast<std::int64_t>(entries().size());
  const std::string sessionId = id_ + "-" + std::to_string(k);
  logger_.debug("Creating VideoSizeChangesMetadataWriter.",
                {{"useDynamicVideoSize", useDynamicVideoSize_ ? "true" : "false"}}, loggerSource_);
  const AssetWriterSettings settings = assetWriterSettings();
  std::shared_ptr<SessionMetadataWriter> metadataWriter;
  if (useDynamicVideoSize_) {
    metadataWriter = std::make_shared<VideoOrientationChangesMetadataWriter>(
        sessionId, outputDirectory_, settings, logger_,
        older_ ? older_->openChangesFile
               : VideoOrientationChangesMetadataWriter::OpenChangesFile{});
    logger_.notice("Record sample size changes enabled, created VideoSizeChangesMetadataWriter.",
                   {{"sessionId", sessionId}}, loggerSource_);
  } else {
    logger_.debug(
        "Record sample size changes disabled, will not create VideoSizeChangesMetadataWriter.",
        {{"sessionId", sessionId}}, loggerSource_);
  }
  logger_.debug("Creating SessionWriter", {}, loggerSource_);
  auto entry = std::make_shared<Entry>();
  entry->k = k;
  // Binds the session number to the callback. An empty callback is allowed and makes the update do
  // nothing.
  entry->update = [updateMetadata = std::move(updateMetadata),
                   k](const SessionWriter::Output& output) {
    if (updateMetadata) updateMetadata(k, output);
  };
  // The older variant gets neither segments nor an update callback in the writer. The callback
  // stays in the entry, where completeSessionsAndInvokeUpdateMetadata can still call it.
  entry->writer = std::make_shared<SessionWriter>(
      sessionId, session, enableUnboundedBackpressureBuffer_, logMultipleSamplesWarning_, settings,
      outputDirectory_, segmented && !older_, metadataWriter, logger_,
      older_ ? SessionWriter::UpdateMetadata{} : entry->update);
  // Set before the replay below, so that a failure on a buffered sample already finds the reporter
  // in place.
  if (older_) entry->writer->setAbortReporter(older_->reportAbort);
  const std::string count = std::to_string(buffer_.count());
  logger_.debug("Processing initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  // The session begins with the samples captured before it was asked for. A failure during this
  // replay is thrown to the caller, and the writer never enters the list.
  for (const auto& [sample, time] : buffer_) entry->writer->processSampleBuffer(sample, time);
  if (auto failure = entry->writer->failure()) throw *failure;
  logger_.notice("Processed initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  {
    std::lock_guard lock(mutex_);
    sessionWriters_.push_back(entry);
  }
  logger_.notice("Created SessionWriter", {{"sessionId", sessionId}}, loggerSource_);
  if (older_) {
    // The sessions before this one have ended by now (a pause comes before every prepare).
    endedSessions_.closeEnded();
    // The callback holds this engine by plain pointer, so endedSessions_.stop() has to come before
    // the engine goes; the destructor and the cleanup both call it first.
    endedSessions_.add(session, [this, entry] { completeEarly(entry); });
  }
}

// Runs without a caller who could receive an exception, so a failure is logged and goes no
// further. The entry then stays in the list with its writer, and a later pause or the cleanup
// tries to complete it again.
void CaptureHelper::completeEarly(const std::shared_ptr<Entry>& entry) {
  const std::string url = entry->writer->outputURL().string();
  logger_.debug("Completing the session writer of an ended session.",
                {{"session", std::to_string(entry->k)}, {"url", url}}, loggerSource_);
  try {
    complete(entry);
    logger_.notice("Completed the session writer of an ended session.",
                   {{"session", std::to_string(entry->k)}, {"url", url}}, loggerSource_);
  } catch (...) {
    logger_.error("Session writer of an ended session could not be completed.",
                  {{"session", std::to_string(entry->k)},
                   {"url", url},
                   {"error", Globals::describe(std::current_exception())}},
                  loggerSource_);
  }
}

// Finishes the writer and swaps a fresh entry holding just the result into the list. The old entry
// is left unchanged, because the sample path may be reading its writer at that moment without
// mutex_. If completeRecording throws, the list stays as it was.
SessionWriter::Output CaptureHelper::complete(const std::shared_ptr<Entry>& entry) {
  if (entry->completed) return *entry->completed;
  const SessionWriter::Output output = entry->writer->completeRecording();
  // The complete session keeps its output only: its writer, with the encoder and the threads
  // it holds, goes once the sample path is done with it.
  auto done = std::make_shared<Entry>();
  done->k = entry->k;
  done->update = entry->update;
  done->completed = output;
  std::lock_guard lock(mutex_);
  // Replacing in place keeps each session at its own position, on which the numbering in prepare()
  // depends.
  for (auto& kept : sessionWriters_) {
    if (kept == entry) kept = done;
  }
  return output;
}

// Completes the sessions in order and reports each output through its callback. A failure other
// than "no media written" leaves the loop at once, and the sessions after it stay uncompleted for
// a later call or the cleanup.
void CaptureHelper::completeSessionsAndInvokeUpdateMetadata() {
  for (const auto& entry : entries()) {
    // Reported when it was completed, at an earlier pause.
    if (entry->completed) continue;
    try {
      entry->update(complete(entry));
    } catch (...) {
      // A session that kept nothing has nothing to report.
      if (!SessionWriterError::isNoMediaWritten(std::current_exception())) throw;
    }
  }
}

// The failure is thrown only after everything has been stopped. The outputs of sessions that did
// complete are lost to the caller then; cleanupKeepingCompleted returns them together with the
// failure.
std::vector<SessionWriter::Output> CaptureHelper::cleanup() {
  CleanupResult result = cleanupKeepingCompleted();
  if (result.failure) std::rethrow_exception(result.failure);
  return std::move(result.outputs);
}

CaptureHelper::CleanupResult CaptureHelper::cleanupKeepingCompleted() {
  // No completion starts by itself from here on; those under way are waited for.
  endedSessions_.stop();
  const auto writers = entries();
  const std::string count = std::to_string(writers.size());
  logger_.debug("Completing all session writers", {{"sessionWriters.count", count}}, loggerSource_);
  using Completion = std::pair<std::optional<SessionWriter::Output>, std::exception_ptr>;
  // Each exception is caught inside its own task and returned as a value, so one failing session
  // does not keep the others from completing. The results are matched to the writers by index
  // below.
  const std::vector<Completion> completions =
      concurrentMap(writers, [this](const std::shared_ptr<Entry>& entry) -> Completion {
        try {
          return {complete(entry), nullptr};
        } catch (...) {
          return {std::nullopt, std::current_exception()};
        }
      });
  CleanupResult result;
  for (std::size_t i = 0; i < completions.size(); ++i) {
    // With session 0 complete, session 1 without media and session 2 failed, the result holds the
    // output of session 0 and the failure of session 2. If several fail, the first in session
    // order is kept and the others are just logged.
    const auto& [output, failure] = completions[i];
    if (output) result.outputs.push_back(*output);
    if (!failure) continue;
    // A session that kept nothing (its files gone again) is left out; the others stay.
    if (SessionWriterError::isNoMediaWritten(failure)) continue;
    const auto& writer = writers[i]->writer;
    logger_.error("Session writer could not be completed, leaving it out.",
                  {{"session", std::to_string(writers[i]->k)},
                   {"url", writer ? writer->outputURL().string() : ""},
                   {"error", Globals::describe(failure)}},
                  loggerSource_);
    if (!result.failure) result.failure = failure;
  }
  if (!result.failure) {
    logger_.notice("Completed all session writers", {{"sessionWriters.count", count}},
                   loggerSource_);
  }
  // Whatever the completions did, nothing keeps running.
  stopTimers();
  logger_.debug("Stopping AVCaptureSession.", {}, loggerSource_);
  // The source stops before the stages it feeds. A sample still on its way may then meet a stopped
  // repeater or gap filler, and the catch blocks on the sample path drop it quietly.
  input_->stopRunning();
  logger_.notice("Stopped AVCaptureSession.", {}, loggerSource_);
  frameRepeater_.stop();
  timedAudioGapFiller_.stop();
  if (audioRenderer_) audioRenderer_->stop();
  {
    std::lock_guard lock(mutex_);
    cleanedUp_ = true;
  }
  return result;
}

}  // namespace strovel
