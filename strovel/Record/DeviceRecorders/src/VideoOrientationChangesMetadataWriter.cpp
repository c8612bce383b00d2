/*
 * Writes a record each time the rotation flag of a video's samples flips. append() compares a
 * sample with the one before it and sends a Change into an async stream; a task started by the
 * constructor takes the changes out in turn, finds the turning direction and writes them to the
 * file. finish() ends the stream and passes on the task's error. mutex_ guards continuation_ and
 * writerLoop_ but not lastSampleBuffer_, so append() expects one caller at a time.
 */
#include <strovel/DeviceRecorders/VideoOrientationChangesMetadataWriter.h>

#include <Tarnwell/RotationDetection.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/FileNameId.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace {

namespace media = platform::media;
using Animation = metadata::VideoOrientationChange::Animation;

}  // namespace

VideoOrientationChangesMetadataWriter::VideoOrientationChangesMetadataWriter(
    const std::string& id, const std::filesystem::path& outputDirectory,
    const AssetWriterSettings& assetWriterSettings, const platform::log::Logger& logger,
    const OpenChangesFile& openFile)
    : logger_(logger) {
  // Both arguments are checked before a file is opened, so a refused one leaves nothing on disk.
  if (assetWriterSettings.mediaType != media::MediaType::video) {
    throw StrovelError::internal(
        "VideoOrientationChangesMetadataWriter only works with mediaType video");
  }
  if (!isValidFileNameId(id)) {
    throw StrovelError::internal("Orientation change file id is not a valid file name: " + id);
  }
  outputURL_ = outputDirectory / (id + "-changes.json");
  if (openFile) {
    otherFile_ = openFile(outputURL_);
  } else {
    jsonWriter_ = std::make_unique<StreamingJSONWriter>(outputURL_, 0.5, logger_);
  }
  platform::concurrency::AsyncStream<Change> changes;
  continuation_ = changes;
  // The task uses this and the file writer, so it starts once these are set up, and the destructor
  // has to wait for it.
  writerLoop_ = platform::concurrency::startUnstructuredTask(
      [this, changes] { writerLoop(changes); }, "orientation-changes");
}

// Covers a writer that was never finished. After a successful finish() both members are empty and
// nothing happens here. The wait is outside the lock.
VideoOrientationChangesMetadataWriter::~VideoOrientationChangesMetadataWriter() {
  std::optional<platform::concurrency::Task<void>> task;
  {
    std::lock_guard lock(mutex_);
    if (continuation_) continuation_->finish();
    task = writerLoop_;
  }
  if (task) task->wait();
}

// The attached captured image wins over the sample's own image buffer. The result may be null when
// the sample has neither.
std::shared_ptr<const media::PixelBuffer> VideoOrientationChangesMetadataWriter::capturedImage(
    const media::SampleBuffer& sample) {
  if (const auto* value = sample.attachment(media::kCapturedImageAttachment)) {
    if (const auto* image = std::get_if<std::shared_ptr<const media::PixelBuffer>>(value)) {
      if (*image) return *image;
    }
  }
  return sample.imageBuffer();
}

bool VideoOrientationChangesMetadataWriter::isRotated(const media::SampleBuffer& sample) {
  const auto* value = sample.attachment(media::kVideoRotatedAttachment);
  const bool* flag = value ? std::get_if<bool>(value) : nullptr;
  return flag && *flag;
}

Animation VideoOrientationChangesMetadataWriter::animation(const Change& change) {
  // No old image means no earlier sample or one without a picture, so there is nothing to compare.
  if (!change.oldImageBuffer) return Animation::instant;
  // The comparison runs as a task of its own, awaited here.
  auto comparison = platform::concurrency::startTask(
      [&change] {
        return tarnwell::RotationDetection::didRotateClockwise(*change.oldImageBuffer,
                                                               *change.newImageBuffer);
      },
      "rotation-detection");
  return comparison.value() ? Animation::clockwise : Animation::counterClockwise;
}

// The first sample has no predecessor, so with an image it is sent whatever its flag. After that
// only flips count: flags no, no, yes, yes, no give records for samples 1, 3 and 5.
void VideoOrientationChangesMetadataWriter::append(const media::SampleBuffer& sampleBuffer) {
  auto image = capturedImage(sampleBuffer);
  if (!image) {
    if (!didLogAppendError_) {
      logger_.error(
          "Unable to write metadata, sample buffer has no image buffer. (This error will only be "
          "logged once.)",
          {{"isValid", sampleBuffer.presentationTimeStamp().isValid() ? "true" : "false"},
           {"formatDescription", sampleBuffer.formatDescription()
                                     ? sampleBuffer.formatDescription()->codecName()
                                     : std::string("nil")}});
      didLogAppendError_ = true;
    }
    lastSampleBuffer_ = sampleBuffer;
    return;
  }
  Change change;
  change.newImageBuffer = image;
  change.newIsRotated = isRotated(sampleBuffer);
  change.presentationTimeStamp = sampleBuffer.presentationTimeStamp();
  if (lastSampleBuffer_) {
    change.oldIsRotated = isRotated(*lastSampleBuffer_);
    change.oldImageBuffer = capturedImage(*lastSampleBuffer_);
    if (*change.oldIsRotated == change.newIsRotated) {
      lastSampleBuffer_ = sampleBuffer;
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // After a successful finish() the continuation is gone and further changes are dropped
    // silently.
    if (continuation_) continuation_->send(std::move(change));
  }
  lastSampleBuffer_ = sampleBuffer;
}

void VideoOrientationChangesMetadataWriter::writerLoop(
    platform::concurrency::AsyncStream<Change> changes) {
  while (true) {
    std::optional<Change> change = changes.next();
    if (!change) break;
    metadata::VideoOrientationChange item;
    item.videoRotationAngleForHorizontalLevel = change->newIsRotated ? 90 : 0;
    item.animation = animation(*change);
    const double s = change->presentationTimeStamp.seconds();
    // Timestamps count from system launch. With a launch at 1000 s Unix time, a process start at 3
    // s and a sample at 5 s, this gives 1005000 ms here and 2000 ms below.
    item.unixStartMs = (Globals::systemLaunch() + s) * 1000.0;
    item.processTimeStartMs = (s - Globals::processStart()) * 1000.0;
    logger_.trace("Metadata: " + platform::json::toJSON(item));
    if (jsonWriter_) {
      jsonWriter_->write(item);
    } else {
      otherFile_.write(item);
    }
  }
  if (jsonWriter_) {
    jsonWriter_->close();
  } else {
    otherFile_.close();
  }
}

// Throws on a second call, since the first successful one clears both members. If the task failed,
// its error is rethrown before they are cleared.
void VideoOrientationChangesMetadataWriter::finish() {
  std::optional<platform::concurrency::AsyncStream<Change>> continuation;
  std::optional<platform::concurrency::Task<void>> task;
  {
    std::lock_guard lock(mutex_);
    if (!continuation_) throw StrovelError::internal("Lost reference to continuation.");
    if (!writerLoop_) throw StrovelError::internal("Lost reference to writerLoop.");
    continuation = continuation_;
    task = writerLoop_;
  }
  // The loop leaves only when the stream ends, so this must precede asking for the task's result.
  continuation->finish();
  if (auto error = task->error()) std::rethrow_exception(error);
  std::lock_guard lock(mutex_);
  continuation_.reset();
  writerLoop_.reset();
}

}  // namespace strovel
