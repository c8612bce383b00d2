/*
 * Takes one session's samples, gives them new times and writes them through an asset writer to one
 * media file or to segments with a playlist. A sample passes processSampleBuffer, the retimer,
 * handleRetimedBuffer, the backpressure buffer and appendToAssetWriter, in that order.
 * completeRecording starts one background task that tells the writer the session's end, waits for
 * late samples, flushes what is held, closes the files and returns their paths and times.
 * Meanwhile a partial output is reported once, as soon as a first sample has been appended and
 * media is on disk. Atomics and small mutexes guard what the sample path, the completion and the
 * destructor share.
 */
#include <strovel/Session/SessionWriter.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/FileNameId.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Session/NoBackpressureBuffer.h>
#include <strovel/Session/SessionWriterError.h>
#include <strovel/Session/UnboundedBackpressureBuffer.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace media = platform::media;
using platform::log::Metadata;

namespace {

// Nanosecond units: 1.5 s becomes 1'500'000'000 units. The same scale converts the session's end
// on the sample path and in the completion, so both arrive at the same media time.
constexpr std::int32_t kEndTimeTimescale = 1'000'000'000;
// The longest single wait for a newer sample in waitForLastFrames, one second.
constexpr std::chrono::nanoseconds kWaitStep{1'000'000'000};
// One millisecond between two tries, both for room in the encoder queue and for flushing the
// buffer.
constexpr std::chrono::nanoseconds kFlushRetry{1'000'000};
constexpr std::int64_t kRetimerCapacity = 3;
// Segments of the segmented form and fragments of a plain file.
const media::MediaTime kFragmentInterval(2, 1);

// Seconds on the monotonic clock, so a change of wall time does not move them: 12 s and
// 500'000'000 ns give 12.5. The completion uses the value as a session end beside recordFrom, so
// both must count on the same clock.
double systemUptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The id names files in the recording folder: it must stay a plain file name.
void checkId(const std::string& id) {
  if (!isValidFileNameId(id)) {
    throw StrovelError::internal("Session writer id is not a valid file name: " + id);
  }
}

// Gives an empty text when there is no error, so that log metadata can be filled without a test at
// each call.
std::string errorText(const std::optional<media::PlatformError>& error) {
  if (!error) return "";
  return error->domain() + " " + std::to_string(error->code()) + ": " +
         error->localizedDescription();
}

Metadata sampleTimesMetadata(const media::SampleBuffer& original, const media::MediaTime& time) {
  return {{"originalPresentationTime", mediaTimeText(original.presentationTimeStamp())},
          {"originalDecodeTime", mediaTimeText(original.decodeTimeStamp())},
          {"newPresentationTime", mediaTimeText(time)},
          {"duration", mediaTimeText(original.duration())}};
}

}  // namespace

// Sets everything up in the order the asset writer needs: output, delegate and handlers, input,
// startWriting, and last the handlers that let samples flow. Throws when a step fails. Several
// handlers keep this object's address, so it must stay where it was made.
SessionWriter::SessionWriter(std::string id, std::shared_ptr<const Session> session,
                             bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
                             AssetWriterSettings assetWriterSettings,
                             std::filesystem::path outputDirectory, bool segmented,
                             std::shared_ptr<SessionMetadataWriter> metadataWriter,
                             platform::log::Logger logger, UpdateMetadata updateMetadata)
    : id_(std::move(id)),
      logger_(std::move(logger)),
      loggerSource_("SessionWriter: " + id_),
      updateMetadata_(std::move(updateMetadata)),
      segmentCallbackQueue_(
          std::make_shared<platform::concurrency::SerialQueue>("SegmentCallbackQueue")),
      session_(std::move(session)),
      metadataWriter_(std::move(metadataWriter)),
      logMultipleSamplesWarning_(logMultipleSamplesWarning),
      sessionBoundedRetimer_(session_, kRetimerCapacity) {
  // Stands before any path is built from the id, so a refused id throws before a file exists.
  checkId(id_);
  // The choice decides what happens to a sample the encoder has no room for: the unbounded buffer
  // holds it for a later try, the other one drops and counts it.
  if (enableUnboundedBackpressureBuffer) {
    backpressureBuffer_ = std::make_unique<UnboundedBackpressureBuffer>(id_, logger_);
  } else {
    backpressureBuffer_ = std::make_unique<NoBackpressureBuffer>(id_, logger_);
  }

  // A file made at its final name goes again when the writer cannot be made.
  struct MadeFile {
    std::filesystem::path path;
    // -1 means that no file was opened here; 0 is a valid descriptor, hence the test for >= 0
    // below.
    int fd = -1;
    bool keep = false;
    // Runs however the constructor ends: the descriptor is closed on success too, while the unlink
    // depends on keep.
    ~MadeFile() {
      if (fd >= 0) ::close(fd);
      if (!path.empty() && !keep) ::unlink(path.c_str());
    }
  } madeFile;

  logger_.debug("Creating AVAssetWriter", {}, loggerSource_);
  if (segmented) {
    outputURL_ = outputDirectory / (id_ + ".m3u8");
    assetWriter_ = std::make_unique<media::AssetWriter>(
        media::SegmentedOutput{kFragmentInterval, media::MediaTime::zero()});
    segmentedAssetWriterDelegate_ = std::make_shared<SegmentedAssetWriterDelegate>(
        outputDirectory, id_, segmentCallbackQueue_, [](const std::filesystem::path&) {},
        *assetWriter_, logger_);
    // In the segmented form media counts as being on disk when a playlist has been published,
    // since the playlist is the path that outputURL_ names.
    segmentedAssetWriterDelegate_->setPlaylistPublishedHandler([this] { mediaReachedDisk(); });
    assetWriter_->setDelegate(segmentedAssetWriterDelegate_);
  } else {
    std::string extension, fileType;
    if (assetWriterSettings.mediaType == media::MediaType::video) {
      extension = "mp4";
      fileType = "mp4";
    } else if (assetWriterSettings.mediaType == media::MediaType::audio) {
      extension = "m4a";
      fileType = "ipod";
    } else {
      // Thrown before a file is opened, so nothing has to be cleaned up for an unsupported type.
      throw StrovelError::internal("Only supports mediaType video or audio");
    }
    outputURL_ = outputDirectory / (id_ + "." + extension);
    if (updateMetadata_) {
      // Named in the metadata while it is written: the file is at its final name from the start
      // and grows by whole fragments.
      madeFile.fd =
          ::open(outputURL_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      // With O_EXCL an existing file of that name makes open fail. The path is still unset here,
      // so the clean-up does not unlink a file this writer did not make.
      if (madeFile.fd < 0) throw media::PlatformError::posix(errno, outputURL_.string());
      madeFile.path = outputURL_;
      // Marks the file as one that removeUnnamedFile may delete if the recording comes to nothing.
      writesInPlace_ = true;
      assetWriter_ =
          std::make_unique<media::AssetWriter>(madeFile.fd, outputURL_.string(), fileType);
    } else {
      assetWriter_ = std::make_unique<media::AssetWriter>(outputURL_.string(), fileType);
    }
    assetWriter_->setMovieFragmentInterval(kFragmentInterval);
    assetWriter_->setFragmentWrittenHandler([this] { mediaReachedDisk(); });
  }
  logger_.notice("Created AVAssetWriter", {}, loggerSource_);
  logger_.debug("Add AVAssetWriter.error observation", {}, loggerSource_);
  logger_.notice("Added AVAssetWriter.error observation", {}, loggerSource_);

  AssetWriterSettings settings =
      assetWriterSettings.applicable(*assetWriter_, logger_, loggerSource_);
  // The output settings carry a media type of their own; it is set to match before the asset
  // writer checks the settings and the input is made from them.
  settings.outputSettings.mediaType = settings.mediaType;
  logger_.debug("Creating AVAssetWriterInput",
                {{"mediaType", media::mediaTypeIdentifier(settings.mediaType)},
                 {"outputSettings", settings.outputSettings.debugDescription()}},
                loggerSource_);
  assetWriterInput_ =
      std::make_shared<media::AssetWriterInput>(settings.mediaType, settings.outputSettings);
  assetWriterInput_->setExpectsMediaDataInRealTime(true);

  logger_.debug("Adding AVAssetWriterInput to AVAssetWriter.", {}, loggerSource_);
  if (!assetWriter_->canApplyOutputSettings(settings.outputSettings)) {
    throw SessionWriterError::cantAddInput();
  }
  assetWriter_->addInput(assetWriterInput_);
  logger_.notice("Added AVAssetWriterInput to AVAssetWriter", {}, loggerSource_);

  // Comes after addInput, because the set of inputs has to be complete when writing starts. The
  // writer's own error is thrown if it has one, otherwise an error holding its status.
  if (!assetWriter_->startWriting()) {
    if (auto error = assetWriter_->error()) {
      logger_.error("Error when starting AVAssetWriter: " + error->localizedDescription(), {},
                    loggerSource_);
      throw *error;
    }
    throw SessionWriterError::couldNotStartWriting(assetWriter_->status());
  }
  // Joins the stages: the retimer calls handleRetimedBuffer, and the buffer set below calls
  // appendToAssetWriter for each sample it hands over.
  sessionBoundedRetimer_.setHandler(
      [this](SessionBoundedRetimerItemPosition position, const SampleBuffer& item,
             const MediaTime& time) { handleRetimedBuffer(position, item, time); });
  backpressureBuffer_->setHandler(
      [this](const SampleBuffer& sample) { return appendToAssetWriter(sample); });
  // Has to stay the last step: an exception anywhere above leaves keep false, and the file just
  // made is unlinked.
  madeFile.keep = true;
}

// Shuts down in a fixed order: wake the sleeping completion, wait for its task, then stop the
// writer. The task uses this object's members, so none of them may go before it has ended.
SessionWriter::~SessionWriter() {
  {
    std::lock_guard lock(sleepMutex_);
    // Set under the mutex of the sleeps, otherwise a thread between its check and its wait could
    // miss the wake-up and sleep its full time.
    destroying_ = true;
  }
  sleepCv_.notify_all();
  std::shared_future<Output> task;
  {
    std::lock_guard lock(completionMutex_);
    task = completionTask_;
  }
  // Uses wait and not get: an exception held by the task must not be thrown out of a destructor.
  if (task.valid()) task.wait();
  // The writer stops its encoder before the delegate and the queue go.
  if (assetWriter_ && assetWriter_->status() == media::WriterStatus::writing) {
    assetWriter_->cancelWriting();
  }
  assetWriter_.reset();
  removeUnnamedFile();
}

void SessionWriter::removeUnnamedFile() {
  // A file at its final name that never got a fragment was never named anywhere: it goes.
  if (!writesInPlace_ || keptFile_.load()) return;
  if (assetWriter_ && assetWriter_->fragmentsWritten() > 0) return;
  // A failed completion and the destructor both come here; the exchange lets just one of them
  // reach the unlink.
  if (unnamedFileRemoved_.exchange(true)) return;
  ::unlink(outputURL_.c_str());
}

// Adds the samples refused in this class, for a wrong order or a failed append, to those the
// buffer dropped: 2 refused and 3 dropped give 5. The two counters are read one after the other,
// so a sample lost in between may be missing from the sum.
std::int64_t SessionWriter::framesLost() const {
  return framesRefused_.load() + backpressureBuffer_->droppedCount();
}

// Entry point for samples. Errors derived from std::exception end here in the log, so one bad
// sample does not stop the caller from sending the next.
void SessionWriter::processSampleBuffer(const SampleBuffer& sample, const MediaTime& time) {
  // Counted before the retimer sees the sample, so samples dropped later are included.
  totalFramesProcessed_.fetch_add(1);
  try {
    sessionBoundedRetimer_.append(sample, time);
    // The completion's wait for the session's last sample ends as soon as it has come.
    if (!retimerFinishedTold_.load() && sessionBoundedRetimer_.isFinished() &&
        !retimerFinishedTold_.exchange(true)) {
      {
        // The flag changes under sleepMutex_ so that sleepForLastSample cannot miss it between
        // checking and waiting. The exchange above lets this run once, although samples may go on
        // arriving.
        std::lock_guard lock(sleepMutex_);
        retimerFinished_ = true;
      }
      sleepCv_.notify_all();
    }
  } catch (const SessionBoundedRetimerError& error) {
    if (error.kind() == SessionBoundedRetimerError::Case::wrongOrder) {
      logger_.error(
          "Tried to append frame in wrong order, dropping frame.",
          {{"previous", secondsText(error.previous())}, {"current", secondsText(error.current())}},
          loggerSource_);
    } else {
      logger_.error("Unknown error when appending frame, dropping frame.",
                    {{"error", error.what()}}, loggerSource_);
    }
  } catch (const std::exception& error) {
    logger_.error("Unknown error when appending frame, dropping frame.", {{"error", error.what()}},
                  loggerSource_);
  }
}

// Receives samples from the retimer with their new times, and keeps the rule that times handed to
// the buffer strictly increase.
void SessionWriter::handleRetimedBuffer(SessionBoundedRetimerItemPosition position,
                                        const SampleBuffer& originalBuffer, const MediaTime& time) {
  // The time to beat is that of the last subsequent sample, else that of the first one, else
  // negative infinity, which lets the very first sample through. After a first sample at 10.0,
  // another at 10.0 is refused and one at 10.1 passes.
  const MediaTime reference = previousTimes_                ? previousTimes_->updated
                              : firstFramePresentationTime_ ? *firstFramePresentationTime_
                                                            : MediaTime::negativeInfinity();
  if (!(reference < time)) {
    framesRefused_.fetch_add(1);
    logger_.error(
        "Received an older frame from buffer, dropping frame to prevent crashing asset writer.",
        {{"previous", mediaTimeText(reference)},
         {"current", mediaTimeText(time)},
         {"framesLost", std::to_string(framesLost())}},
        loggerSource_);
    return;
  }
  const std::int64_t samples = originalBuffer.numSamples();
  // A warning and no more: the buffer is still written, with one new time for all its samples.
  if (samples >= 2 && logMultipleSamplesWarning_) {
    logger_.warning("Multiple samples in CMSampleBuffer, but retiming assumes one sample.",
                    {{"numSamples", std::to_string(samples)}}, loggerSource_);
  }
  // The copy gets the new presentation time, an invalid decode time and the original duration. The
  // original stays at hand for the log and for previousTimes_.
  const SampleBuffer written =
      originalBuffer.withTiming(time, MediaTime::invalid(), originalBuffer.duration());
  if (position == SessionBoundedRetimerItemPosition::subsequent) {
    // previousTimes_ is set in this branch alone, so while it is empty the sample is the second of
    // the session.
    if (!previousTimes_) {
      logger_.notice("Appending second sample buffer", sampleTimesMetadata(originalBuffer, time),
                     loggerSource_);
    } else {
      logger_.trace("Appending intermediate sample buffer", {}, loggerSource_);
    }
    // The sample at the session's end: from now on the asset writer writes nothing past it, so
    // that a sample that began before the end and lasts beyond it is cut there, and the stream
    // lasts as long as its session.
    if (!endTold_) {
      // A session not yet stopped has a far-future end that gives no numeric time, so nothing is
      // told. With an end of 20.0, a sample at 19.9 changes nothing, while one at 20.0 sends the
      // end before it is appended itself.
      const MediaTime end = MediaTime::fromSeconds(session_->recordUntil(), kEndTimeTimescale);
      if (end.isNumeric() && !(time < end)) {
        assetWriter_->endSession(end);
        // Keeps later samples on this path from telling the end again. The completion does not
        // look at endTold_ and calls endSession in any case.
        endTold_ = end;
      }
    }
    backpressureBuffer_->append(written);
    // The metadata writer gets the sample whether the buffer handed it on, held it or dropped it;
    // an exception from the buffer keeps it away.
    if (metadataWriter_) metadataWriter_->append(written);
    // Set after the append, so a sample whose append threw does not raise the time that the next
    // one has to beat.
    previousTimes_ =
        PreviousTimes{originalBuffer.presentationTimeStamp(), originalBuffer.decodeTimeStamp(),
                      time, originalBuffer.duration()};
    return;
  }
  logger_.debug("Start session on AVAssetWriter", {{"sessionStart", mediaTimeText(time)}},
                loggerSource_);
  // The session opens at the first sample's new time, and this has to happen before that sample is
  // appended below.
  assetWriter_->startSession(time);
  logger_.notice("Started session on AVAssetWriter", {{"sessionStart", mediaTimeText(time)}},
                 loggerSource_);
  logger_.notice("Appending first sample buffer", sampleTimesMetadata(originalBuffer, time),
                 loggerSource_);
  backpressureBuffer_->append(written);
  if (metadataWriter_) metadataWriter_->append(written);
  // Stays empty if the append above threw. The completion takes an empty value to mean that
  // nothing was recorded.
  firstFramePresentationTime_ = written.presentationTimeStamp();
  {
    std::lock_guard lock(partialMutex_);
    // A copy under partialMutex_ for reportPartialOnce, which the handlers for written media enter
    // as well.
    partialStartTime_ = firstFramePresentationTime_->seconds();
  }
  reportPartialOnce();
}

// Called for every fragment written or playlist published; once the partial output has been
// reported, further calls change nothing.
void SessionWriter::mediaReachedDisk() {
  {
    std::lock_guard lock(partialMutex_);
    mediaOnDisk_ = true;
  }
  reportPartialOnce();
}

// Needs both a start time and media on disk, and whichever comes second triggers the report. With
// a first sample at 12.5 nothing is sent until a fragment or playlist is out, then one output with
// startTime 12.5.
void SessionWriter::reportPartialOnce() {
  Output output;
  {
    std::lock_guard lock(partialMutex_);
    if (partialReported_ || !mediaOnDisk_ || !partialStartTime_) return;
    // Set under the lock and before the callback, so two threads arriving together cannot both
    // report.
    partialReported_ = true;
    output = partialOutput();
    output.startTime = *partialStartTime_;
  }
  // Called with partialMutex_ released, so a slow callback does not hold up the sample path or the
  // disk handlers.
  if (updateMetadata_) updateMetadata_(output);
}

// Fills in the paths and leaves the times to the caller. Without a metadata writer metadataURL is
// not set.
SessionWriter::Output SessionWriter::partialOutput() const {
  Output output;
  output.outputURL = outputURL_;
  if (metadataWriter_) output.metadataURL = metadataWriter_->outputURL();
  return output;
}

// Reports a writer error to the recorder once. The error is tested first, so calls without one do
// not use up the single report.
void SessionWriter::observeError() {
  auto error = assetWriter_->error();
  if (!error || errorReported_.exchange(true)) return;
  logger_.error("AVAssetWriter has an error (observation)", {{"error", errorText(error)}},
                loggerSource_);
  // A reporter given to this writer takes the place of the global handler; they are not both
  // called.
  if (abortReporter_) {
    abortReporter_(std::make_exception_ptr(*error), RecorderAbortMode::failed);
  } else {
    Globals::handleRecorderAbortedRecording(std::make_exception_ptr(*error),
                                            RecorderAbortMode::failed);
  }
}

// The buffer's handler. notReadyForItem leaves the sample to the buffer's policy, handledItem
// means it is done with, and an exception means the asset writer has failed.
BackpressureBufferHandlerResult SessionWriter::appendToAssetWriter(const SampleBuffer& sample) {
  logger_.trace("Appending sample buffer",
                {{"presentationTime", secondsText(sample.presentationTimeStamp())}}, loggerSource_);
  // The samples the completion hands over (the one that closes the session at its end) wait for
  // room in the encoder queue: dropping them would cut the session short.
  while (completing_.load() && !assetWriterInput_->isReadyForMoreMediaData() &&
         assetWriter_->status() == media::WriterStatus::writing && sleepFor(kFlushRetry)) {
  }
  // While recording, a full queue leads here at once. In the completion the loop above has waited,
  // so a queue still full means that the writer stopped writing or this object is being destroyed.
  if (!assetWriterInput_->isReadyForMoreMediaData()) {
    observeError();
    if (auto error = assetWriter_->error()) {
      logger_.error("AVAssetWriter has an error, throwing",
                    {{"assetWriter.status", assetWriterStatusText(assetWriter_->status())},
                     {"error", errorText(error)}},
                    loggerSource_);
      throw *error;
    }
    return BackpressureBufferHandlerResult::notReadyForItem;
  }
  if (assetWriterInput_->append(sample)) {
    framesWritten_.fetch_add(1);
  } else {
    // Lost: counted and logged, never taken for written.
    framesRefused_.fetch_add(1);
    logger_.error("AVAssetWriterInput didn't append",
                  {{"assetWriter.status", assetWriterStatusText(assetWriter_->status())},
                   {"assetWriter.error", errorText(assetWriter_->error())},
                   {"presentationTime", secondsText(sample.presentationTimeStamp())},
                   {"framesLost", std::to_string(framesLost())}},
                  loggerSource_);
  }
  // Comes before the throw: on the sample path processSampleBuffer may catch the exception and
  // merely log it, so this call is what tells the recorder.
  observeError();
  if (auto error = assetWriter_->error()) {
    logger_.error("AVAssetWriter has an error, throwing",
                  {{"assetWriter.status", assetWriterStatusText(assetWriter_->status())},
                   {"error", errorText(error)}},
                  loggerSource_);
    throw *error;
  }
  // Also returned when the input refused the sample without a writer error: it is already counted
  // as lost, and notReadyForItem would have it held for another try or counted a second time as
  // dropped.
  return BackpressureBufferHandlerResult::handledItem;
}

// Blocks until the recording is complete. The first call starts the task; later or parallel calls
// wait for the same one and get the same output or the same exception.
SessionWriter::Output SessionWriter::completeRecording() {
  std::shared_future<Output> task;
  {
    std::lock_guard lock(completionMutex_);
    if (completionTask_.valid()) {
      logger_.debug("Recording complation already in progress/finished, returning existing task",
                    {}, loggerSource_);
    } else {
      logger_.debug("Starting new recording completion task", {}, loggerSource_);
      // Taken before the task starts, so neither its start nor the wait for late samples lengthens
      // a session that has no end of its own.
      const double askedEnd = systemUptime();
      completionTask_ = std::async(std::launch::async, [this, askedEnd] {
                          try {
                            return performRecordingCompletion(askedEnd);
                          } catch (...) {
                            removeUnnamedFile();
                            throw;
                          }
                        }).share();
    }
    task = completionTask_;
  }
  // Waits with completionMutex_ released, so that other callers and the destructor can fetch the
  // same task meanwhile.
  return task.get();
}

// Does the work of completeRecording on the task's thread. The end is told first, then samples are
// awaited and flushed, then the media and metadata files are closed, and after that the writer's
// state decides between a full output, a kept part and an exception.
SessionWriter::Output SessionWriter::performRecordingCompletion(double askedEnd) {
  logger_.debug("Completing recording.", {}, loggerSource_);
  // A session never started is still at its far-future start, which no media time holds.
  if (!MediaTime::fromSeconds(session_->recordFrom(), kEndTimeTimescale).isNumeric()) {
    logger_.error("Session was never started, nothing to complete.",
                  {{"recordFrom", secondsText(session_->recordFrom())}}, loggerSource_);
    throw StrovelError::internal("Can't complete a session that was never started");
  }
  // A session still at its far-future end ends when its completion was asked for.
  double until = session_->recordUntil();
  const bool unbounded = !MediaTime::fromSeconds(until, kEndTimeTimescale).isNumeric();
  if (unbounded) {
    logger_.warning("Session was not stopped, ending it at the completion's time.",
                    {{"sessionEnd", secondsText(askedEnd)}}, loggerSource_);
    // The end may not lie before the start: asked at 49.8 for a session that starts at 50.0, it
    // becomes 50.0 and the session is empty instead of negative.
    until = std::max(askedEnd, session_->recordFrom());
  }
  const MediaTime endTime = MediaTime::fromSeconds(until, kEndTimeTimescale);
  // The asset writer learns the end before the wait for the last frames: a still screen sends
  // none, and meanwhile the writer would repeat the last picture at a segment's end past the
  // session's end and let the picture before it last until then.
  logger_.debug("End session on AVAssetWriter", {{"sessionEnd", mediaTimeText(endTime)}},
                loggerSource_);
  assetWriter_->endSession(endTime);
  logger_.notice("End session on AVAssetWriter", {{"sessionEnd", mediaTimeText(endTime)}},
                 loggerSource_);
  // The result is not used: the completion goes on with what has arrived, whether or not the last
  // sample came.
  waitForLastFrames();

  // Set after the wait, so samples arriving during it are not held up in appendToAssetWriter. From
  // here on a full encoder queue is waited for.
  completing_.store(true);
  try {
    logger_.debug("Finishing SessionBoundedRetimer.", {}, loggerSource_);
    // The substitute end is passed just for a session without its own; otherwise the retimer,
    // which holds the session, gets none.
    sessionBoundedRetimer_.finish(unbounded ? std::optional<double>(until) : std::nullopt);
    logger_.notice("Finished SessionBoundedRetimer.", {}, loggerSource_);

    fullyFlushBackpressureBuffer();
  } catch (...) {
    // A writer that has failed takes nothing more; what it wrote before is kept below.
    if (!assetWriter_->error() || !firstFramePresentationTime_) throw;
    // Reached with a failed writer and at least one sample appended. Other failures, such as a
    // flush cancelled by the destructor, have been rethrown.
    logger_.warning("Asset writer failed, not writing the rest of the session.",
                    {{"error", errorText(assetWriter_->error())}}, loggerSource_);
  }

  logger_.debug("Finishing writing to asset writer.", {}, loggerSource_);
  assetWriterInput_->markAsFinished();
  assetWriter_->finishWriting();
  // Starts true so that a plain file, or a segmented writer that did not complete, skips the
  // branch for missing media and is judged by the checks further down.
  bool published = true;
  if (segmentedAssetWriterDelegate_ && assetWriter_->status() == media::WriterStatus::completed) {
    published = segmentedAssetWriterDelegate_->writePlaylist();
  }
  logger_.notice("Finished writing to assset writer.", {}, loggerSource_);

  if (!published) {
    // Not one media segment reached the disk: the session has nothing to read, and no file of
    // it stays for a reader to find.
    discardMetadataFile();
    logger_.error("No media segment was written, the session keeps nothing.", {}, loggerSource_);
    throw SessionWriterError::noMediaWritten();
  }

  logger_.debug("Finishing writing to metadata file.", {}, loggerSource_);
  // Done before the writer's error is looked at, so a part kept after a failure has a finished
  // metadata file too.
  if (metadataWriter_) metadataWriter_->finish();
  logger_.notice("Finished writing to metadata file.", {}, loggerSource_);

  if (auto error = assetWriter_->error()) {
    logger_.error("AVAssetWriter has an error",
                  {{"assetWriter.status", assetWriterStatusText(assetWriter_->status())},
                   {"error", errorText(error)}},
                  loggerSource_);
    // A plain file keeps its whole fragments: what was recorded before the failure is the
    // session's file, as long as it lasts.
    if (assetWriter_->isFragmentedFile() && assetWriter_->fragmentsWritten() > 0 &&
        firstFramePresentationTime_) {
      const MediaTime written = assetWriter_->writtenEnd();
      logger_.warning("Keeping the part of the file written before the failure.",
                      {{"writtenDuration", secondsText(written)}}, loggerSource_);
      // From here removeUnnamedFile leaves the file alone, also when this object is destroyed.
      keptFile_.store(true);
      Output output = partialOutput();
      output.startTime = firstFramePresentationTime_->seconds();
      output.duration = written;
      return output;
    }
    throw StrovelError::internal("Error in AVAssetWriter");
  }
  // Covers a writer that ended without an error yet did not complete, for example one that was
  // cancelled.
  if (assetWriter_->status() != media::WriterStatus::completed) {
    // The file is not whole: never report it as a recording.
    logger_.error("AVAssetWriter is not in completed state",
                  {{"assetWriter.status", assetWriterStatusText(assetWriter_->status())}},
                  loggerSource_);
    throw StrovelError::internal("AVAssetWriter is not in completed state");
  }
  // The writer can complete without having been given a sample; there is then no start time to
  // report.
  if (!firstFramePresentationTime_) throw StrovelError::internal("Missing time of first frame");
  logger_.notice("Completed recording, returning metadata.",
                 {{"framesProcessed (excluding initial Ring buffer)",
                   std::to_string(totalFramesProcessed_.load())},
                  {"framesWritten", std::to_string(framesWritten_.load())},
                  {"framesLost", std::to_string(framesLost())},
                  {"framesRepeatedAtSegmentEnds",
                   std::to_string(assetWriterInput_->picturesRepeatedAtFragmentEnds())}},
                 loggerSource_);
  keptFile_.store(true);
  Output output = partialOutput();
  output.startTime = firstFramePresentationTime_->seconds();
  // Runs from the first sample to the session's end, not to the last sample: a first sample at
  // 100.25 and an end at 110.25 give 10 s.
  output.duration = endTime - *firstFramePresentationTime_;
  return output;
}

// Finishes the metadata writer and then deletes its file. A failure in either step is not thrown,
// so the caller's own error is the one that gets out.
void SessionWriter::discardMetadataFile() {
  if (!metadataWriter_) return;
  try {
    metadataWriter_->finish();
  } catch (...) {
    // What it could not finish goes as well.
  }
  if (auto url = metadataWriter_->outputURL()) {
    std::error_code error;
    // This overload puts a failure in the error code instead of throwing, and a file that does not
    // exist is not a failure.
    std::filesystem::remove(*url, error);
    if (error) {
      logger_.error("Failed to remove the session's metadata file.",
                    {{"url", url->string()}, {"error", error.message()}}, loggerSource_);
    }
  }
}

// True after the full time, false as soon as destruction has begun. The predicate sends other
// wake-ups, such as the one for the last sample, back to sleep.
bool SessionWriter::sleepFor(std::chrono::nanoseconds duration) {
  std::unique_lock lock(sleepMutex_);
  return !sleepCv_.wait_for(lock, duration, [&] { return destroying_; });
}

// Like sleepFor, but the session's last sample ends it early. Both that and a timeout give true,
// so the caller has to check the retimer again.
bool SessionWriter::sleepForLastSample(std::chrono::nanoseconds duration) {
  std::unique_lock lock(sleepMutex_);
  sleepCv_.wait_for(lock, duration, [&] { return destroying_ || retimerFinished_; });
  return !destroying_;
}

// Waits as long as each step of up to a second brings a newer sample. With 9.0 as the last time it
// waits once; if 9.9 has come it waits again, if it is still 9.0 it gives up. Without any sample
// it does not wait at all.
bool SessionWriter::waitForLastFrames() {
  logger_.debug("Waiting for final frames.", {}, loggerSource_);
  // Any real time is greater, so the first pass counts the last sample as new and gives it one
  // wait.
  MediaTime previous = MediaTime::negativeInfinity();
  bool cancelled = false;
  for (;;) {
    if (sessionBoundedRetimer_.isFinished()) {
      logger_.notice("Waiting for final frames completed.",
                     {{"systemUptime", secondsText(systemUptime())}}, loggerSource_);
      break;
    }
    std::optional<MediaTime> last = sessionBoundedRetimer_.lastAppendedItemTime();
    if (!last) {
      logger_.warning("Cancelling wait for final frames, last frame time unavailable.",
                      {{"systemUptime", secondsText(systemUptime())}}, loggerSource_);
      cancelled = true;
      break;
    }
    Metadata times{{"lastItemTime", mediaTimeText(*last)},
                   {"previousLastItemTime", mediaTimeText(previous)}};
    if (*last > previous) {
      logger_.notice("Newer item produced recently, waiting for another second.", times,
                     loggerSource_);
      previous = *last;
      if (!sleepForLastSample(kWaitStep)) {
        cancelled = true;
        break;
      }
      continue;
    }
    logger_.warning("Cancelling wait for final frames, no newer frame produced.", times,
                    loggerSource_);
    cancelled = true;
    break;
  }
  if (cancelled) {
    logger_.notice("Waiting for final frames timed out.",
                   {{"systemUptime", secondsText(systemUptime())}}, loggerSource_);
  }
  // Asks again instead of using cancelled, since the last sample may have come after the loop gave
  // up.
  return sessionBoundedRetimer_.isFinished();
}

// Repeats partial flushes until nothing is left. There is no limit on the tries: the other ways
// out are an exception from the handler and the destruction of this object.
void SessionWriter::fullyFlushBackpressureBuffer() {
  logger_.debug("Flushing all frames from backpressure buffer.",
                {{"itemsInBuffer", std::to_string(backpressureBuffer_->count())}}, loggerSource_);
  for (;;) {
    if (backpressureBuffer_->partialFlush() <= 0) {
      logger_.notice("Flushed all frames from backpressure buffer.",
                     {{"itemsInBuffer", std::to_string(backpressureBuffer_->count())}},
                     loggerSource_);
      return;
    }
    logger_.notice("Couldn't flush all frames in buffer at once, retrying a bit.",
                   {{"itemsInBuffer", std::to_string(backpressureBuffer_->count())}}, "strovel");
    if (!sleepFor(kFlushRetry)) throw StrovelError::internal("Recording completion was cancelled");
  }
}

}  // namespace strovel
