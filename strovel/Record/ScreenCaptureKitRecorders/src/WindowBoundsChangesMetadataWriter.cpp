/*
 * Records the changes to one window's bounds as a JSON array in a file named after the id. append
 * turns a valid sample into a candidate entry, drops it when it does not differ from the last one,
 * and queues it otherwise. A thread started by the constructor encodes and writes the queue, off
 * append's thread. The queue and the end, done and error flags are shared under one mutex and one
 * condition variable. finish ends the queue, waits for the thread and rethrows what it caught.
 */
#include <strovel/ScreenCaptureKitRecorders/WindowBoundsChangesMetadataWriter.h>

#include <platform/concurrency/ThreadName.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/ClockBases.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>

namespace strovel {
namespace {

StrovelError lostReference(const std::string& what) {
  return StrovelError(StrovelError::ErrorType::internalError, "Lost reference to " + what + ".");
}

}  // namespace

WindowBoundsChangesMetadataWriter::WindowBoundsChangesMetadataWriter(
    const std::string& id, std::uint32_t windowID, const std::filesystem::path& outputDirectory,
    const platform::log::Logger& logger, std::shared_ptr<platform::capture::WindowLookup> windows,
    JSONArrayFileOpener openFile)
    : outputURL_(outputDirectory / (id + "-changes.json")),
      jsonWriter_(openFile ? openFile(outputURL_, logger)
                           : openStreamingJSONArrayFile(outputURL_, logger)),
      logger_(logger),
      loggerSource_("WindowBoundsChangesMetadataWriter: " + id),
      windowID_(windowID),
      windows_(windows ? std::move(windows) : platform::capture::WindowLookup::system()) {
  // Started in the body, when all members are constructed, because the loop reads them at once.
  writerLoop_ = std::thread([this] { writerLoop(); });
}

WindowBoundsChangesMetadataWriter::~WindowBoundsChangesMetadataWriter() {
  {
    std::lock_guard lock(mutex_);
    // Unless a write fails, items still queued are written before the join returns: the loop
    // leaves only on an empty queue.
    ended_ = true;
  }
  changed_.notify_all();
  if (writerLoop_.joinable()) writerLoop_.join();
}

void WindowBoundsChangesMetadataWriter::append(const platform::media::SampleBuffer& sampleBuffer) {
  auto frame = CapturedFrame::fromValidSampleBuffer(sampleBuffer);
  if (!frame) {
    if (didLogAppendError_) return;
    logger_.error(
        "Unable to write metadata, sample buffer can't be converted to CapturedFrame. (This error "
        "will only be logged once.)",
        {{"isValid", sampleBuffer.presentationTimeStamp().isValid() ? "true" : "false"},
         {"formatDescription", sampleBuffer.imageBuffer() ? "image" : "nil"}},
        loggerSource_);
    didLogAppendError_ = true;
    return;
  }
  logger_.trace("Looking up window bounds, to check for changes", {}, loggerSource_);
  auto window = windows_->window(windowID_);
  if (!window) {
    logger_.warning("Can't find window in WindowRecorder.updateBounds(frame:session:)", {},
                    loggerSource_);
    return;
  }
  const ClockBases& clocks = ClockBases::process();
  const double time = sampleBuffer.presentationTimeStamp().seconds();
  metadata::WindowRecordingChange candidate;
  const auto& f = window->frame;
  candidate.windowBounds = Bounds{f.x, f.y, f.width, f.height};
  candidate.contentRect = Bounds{0, 0, frame->contentRect.width * frame->scaleFactor,
                                 frame->contentRect.height * frame->scaleFactor};
  // With contentScale 1 and scaleFactor 2 this is 0.5; with contentScale 0.5 it is 1.
  candidate.recordingScale = 1.0 / (frame->contentScale * frame->scaleFactor);
  candidate.unixStartMs = clocks.unixMs(time);
  candidate.processTimeStartMs = clocks.processTimeMs(time);
  if (!candidate.isDifferent(lastMetadata_)) return;
  {
    std::lock_guard lock(mutex_);
    if (ended_) throw lostReference("continuation");
    queue_.push_back(candidate);
  }
  changed_.notify_all();
  // Set only after the push, so the next candidate is compared with the last one queued, not with
  // the last one seen.
  lastMetadata_ = candidate;
}

void WindowBoundsChangesMetadataWriter::writerLoop() {
  platform::concurrency::setCurrentThreadName("WindowBoundsChanges");
  std::exception_ptr error;
  try {
    while (true) {
      metadata::WindowRecordingChange item;
      {
        // The lock covers only the wait and the pop. Encoding and file output run without it, so a
        // slow disk does not hold up append.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ || !queue_.empty(); });
        if (queue_.empty()) break;  // ended, and everything written
        item = queue_.front();
        queue_.pop_front();
      }
      if (logger_.isEnabled(platform::log::LogLevel::trace)) {
        logger_.trace("Metadata: " + platform::json::toJSON(item), {}, loggerSource_);
      }
      platform::json::EncodeOptions options;
      options.output.sortedKeys = true;
      jsonWriter_->writeEncoded(platform::json::toJSON(item, options));
    }
    // Closing inside the try lets a failed close reach finish just as a failed write does.
    jsonWriter_->close();
  } catch (...) {
    error = std::current_exception();
  }
  // Reached on success and on failure alike; without loopDone_ set, finish would wait forever.
  std::lock_guard lock(mutex_);
  loopError_ = error;
  loopDone_ = true;
  changed_.notify_all();
}

// Call it after the last append: once ended_ is set, an append with a change to queue throws, and
// so does a second finish after a successful one.
void WindowBoundsChangesMetadataWriter::finish() {
  std::unique_lock lock(mutex_);
  if (finished_) throw lostReference("continuation");
  ended_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return loopDone_; });
  if (loopError_) std::rethrow_exception(loopError_);
  finished_ = true;
}

}  // namespace strovel
