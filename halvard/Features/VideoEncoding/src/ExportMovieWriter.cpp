/*
 * Turns filled pixel buffers into the timed samples of a platform asset writer with a single video
 * input. The constructor goes as far as a started session, so a constructed object takes buffers
 * at once: makeBuffer() supplies one from the pool, append() queues it at its frame position, and
 * finish() ends the session and completes the movie. What the platform refuses leaves as Failure
 * with a text, which the owner turns into its own error.
 */
#include "halvard/video_encoding/ExportMovieWriter.h"

#include <chrono>

#include <platform/concurrency/CurrentTask.h>
#include <platform/media/MediaTime.h>
#include <platform/media/PlatformError.h>
#include <platform/media/SampleBuffer.h>

namespace halvard::video_encoding {

using platform::media::WriterStatus;

ExportMovieWriter::ExportMovieWriter(const platform::media::ExportFile& file,
                                     const std::string& fileType,
                                     const platform::media::WriterOutputSettings& settings,
                                     platform::media::PixelFormat bufferFormat,
                                     std::int32_t framesPerSecond, const std::string& unfitText)
    : fps_(framesPerSecond) {
  writer_ = std::make_unique<platform::media::AssetWriter>(file.descriptor(), file.targetPath(),
                                                           fileType);
  // Asked before the input is made from the same settings, so that an unfit combination fails with
  // the caller's text.
  if (!writer_->canApplyOutputSettings(settings)) throw Failure(unfitText);
  input_ = std::make_shared<platform::media::AssetWriterInput>(platform::media::MediaType::video,
                                                               settings);
  input_->setExpectsMediaDataInRealTime(false);
  try {
    writer_->addInput(input_);
  } catch (const platform::media::PlatformError& error) {
    throw Failure(error.localizedDescription());
  }
  pool_ = platform::media::PixelBufferPool::make(bufferFormat, settings.width, settings.height);
  if (!writer_->startWriting()) throw Failure(writerErrorText("the movie would not open"));
  writer_->startSession(platform::media::MediaTime::zero());
}

std::string ExportMovieWriter::writerErrorText(const char* otherwise) const {
  if (auto error = writer_->error()) return error->localizedDescription();
  return otherwise;
}

std::shared_ptr<platform::media::PixelBuffer> ExportMovieWriter::makeBuffer() {
  std::shared_ptr<platform::media::PixelBuffer> buffer = pool_->createPixelBuffer();
  if (!buffer) throw Failure("no buffer to copy a frame into");
  return buffer;
}

void ExportMovieWriter::append(std::shared_ptr<platform::media::PixelBuffer> buffer,
                               std::int64_t position) {
  // The status is read on each round because a writer that has failed may never become ready
  // again, and the loop would not end.
  while (!input_->isReadyForMoreMediaData()) {
    if (writer_->status() != WriterStatus::writing) {
      throw Failure(writerErrorText("the encoder failed"));
    }
    platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  }
  // Times count in units of one frame: position 45 at 30 frames per second starts at 45/30 = 1.5 s
  // and lasts 1/30 s, with no rounding to add up.
  auto sample = platform::media::SampleBuffer::image(std::move(buffer),
                                                     platform::media::MediaTime(position, fps_),
                                                     platform::media::MediaTime(1, fps_));
  if (!input_->append(sample)) throw Failure(writerErrorText("a frame was refused"));
}

void ExportMovieWriter::finish(std::int64_t frameCount) {
  // The end is where the last frame stops, not where it starts: 90 frames at 30 per second end at
  // 3 s.
  writer_->endSession(platform::media::MediaTime(frameCount, fps_));
  input_->markAsFinished();
  if (writer_->finishWriting() && writer_->status() == WriterStatus::completed) return;
  throw Failure(writerErrorText("finishing the movie failed"));
}

void ExportMovieWriter::cancel() noexcept {
  if (writer_->status() == WriterStatus::writing) writer_->cancelWriting();
}

}  // namespace halvard::video_encoding
