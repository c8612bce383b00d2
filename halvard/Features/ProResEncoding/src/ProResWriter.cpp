#include "halvard/pro_res_encoding/ProResWriter.h"

#include <chrono>
#include <cstring>

#include <platform/concurrency/CurrentTask.h>
#include <platform/media/MediaTime.h>
#include <platform/media/PlatformError.h>
#include <platform/media/SampleBuffer.h>
#include <platform/media/WriterOutputSettings.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

#include "halvard/pro_res_encoding/ProResEncodingError.h"

namespace halvard::pro_res_encoding {

namespace {

using platform::media::WriterStatus;
constexpr const char* kTimes = "\u00d7";
constexpr std::int64_t kMinimumSide = 16;
constexpr std::int64_t kMaximumSide = 8192;
constexpr std::int64_t kMaximumFramesPerSecond = 240;

const char* codecOf(ProResProfile profile) {
  switch (profile) {
    case ProResProfile::kLt:
      return "prores422lt";
    case ProResProfile::kStandard:
      return "prores422";
    case ProResProfile::kHq:
      return "prores422hq";
    case ProResProfile::kFull:
      return "prores4444";
  }
  return "";
}

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + kTimes + std::to_string(height);
}

}  // namespace

void checkProResEncodingJob(const ProResEncodingJob& job) {
  using E = ProResEncodingError;
  if (job.outputPath.empty()) throw E::invalidJob("the ProRes export has no output path");
  if (job.outputPath.find('\0') != std::string::npos) {
    throw E::invalidJob("the output path holds a NUL character");
  }
  if (job.widthPx < kMinimumSide || job.heightPx < kMinimumSide || job.widthPx > kMaximumSide ||
      job.heightPx > kMaximumSide || job.widthPx % 2 || job.heightPx % 2) {
    throw E::invalidJob(sizeText(job.widthPx, job.heightPx) + " is not an even size from " +
                        sizeText(kMinimumSide, kMinimumSide) + " to " +
                        sizeText(kMaximumSide, kMaximumSide));
  }
  if (job.framesPerSecond < 1 || job.framesPerSecond > kMaximumFramesPerSecond) {
    throw E::invalidJob(std::to_string(job.framesPerSecond) +
                        " frames per second is not a rate from 1 to " +
                        std::to_string(kMaximumFramesPerSecond));
  }
  if (job.frameCount < 0) {
    throw E::invalidJob("a frame count of " + std::to_string(job.frameCount) + " is negative");
  }
}

ProResWriter::ProResWriter(const ProResEncodingJob& job, std::string path) : job_(job) {
  platform::media::WriterOutputSettings settings;
  settings.mediaType = platform::media::MediaType::video;
  settings.codec = codecOf(job.profile);
  settings.width = static_cast<int>(job.widthPx);
  settings.height = static_cast<int>(job.heightPx);
  settings.compressionProperties = {
      {platform::media::compression::kExpectedFrameRate, static_cast<double>(job.framesPerSecond)}};
  settings.colorProperties = platform::media::VideoColorProperties{};

  writer_ = std::make_unique<platform::media::AssetWriter>(std::move(path), "mov");
  if (!writer_->canApplyOutputSettings(settings)) {
    throw ProResEncodingError::writer("the ProRes input does not fit a movie");
  }
  input_ = std::make_shared<platform::media::AssetWriterInput>(platform::media::MediaType::video,
                                                               settings);
  input_->setExpectsMediaDataInRealTime(false);
  try {
    writer_->addInput(input_);
  } catch (const platform::media::PlatformError& error) {
    throw ProResEncodingError::writer(error.localizedDescription());
  }
  pool_ = platform::media::PixelBufferPool::make(platform::media::PixelFormat::bgra32,
                                                 settings.width, settings.height);
  if (!writer_->startWriting()) {
    throw ProResEncodingError::writer(writerErrorText("the movie would not open"));
  }
  writer_->startSession(platform::media::MediaTime::zero());
}

ProResWriter::~ProResWriter() = default;

std::string ProResWriter::writerErrorText(const char* otherwise) const {
  if (auto error = writer_->error()) return error->localizedDescription();
  return otherwise;
}

void ProResWriter::append(const surfaces::SurfaceHandle& frame, std::int64_t position) {
  if (!frame.surface) throw ProResEncodingError::unexpectedFrame("it has no surface");
  const platform::surface::Surface& surface = *frame.surface;
  if (surface.widthPx() != job_.widthPx || surface.heightPx() != job_.heightPx ||
      surface.pixelFormat() != platform::surface::PixelFormat::kBGRA) {
    throw ProResEncodingError::unexpectedFrame(sizeText(surface.widthPx(), surface.heightPx()) +
                                               " for a " + sizeText(job_.widthPx, job_.heightPx) +
                                               " movie");
  }
  std::shared_ptr<platform::media::PixelBuffer> buffer = pool_->createPixelBuffer();
  if (!buffer) throw ProResEncodingError::writer("no buffer to copy a frame into");
  const std::size_t rowBytes = static_cast<std::size_t>(job_.widthPx) * 4;
  const std::uint64_t sourceStride = surface.layout().bytesPerRow;
  if (sourceStride < rowBytes) {
    throw ProResEncodingError::unexpectedFrame("its rows are shorter than the frame");
  }
  try {
    // Under the lock, so that a frame being rewritten is never copied half old, half new.
    platform::surface::SurfaceReadLock lock(surface);
    const std::uint8_t* source = surface.baseAddress();
    std::uint8_t* destination = buffer->baseAddress(0);
    for (std::int64_t row = 0; row < job_.heightPx; ++row) {
      std::memcpy(destination + row * buffer->bytesPerRow(0), source + row * sourceStride,
                  rowBytes);
    }
  } catch (const platform::surface::SurfaceError& error) {
    throw ProResEncodingError::unexpectedFrame("its surface does not lock for reading (" +
                                               error.message() + ")");
  }
  while (!input_->isReadyForMoreMediaData()) {
    if (writer_->status() != WriterStatus::writing) {
      throw ProResEncodingError::writer(writerErrorText("the encoder failed"));
    }
    platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  }
  const auto fps = static_cast<std::int32_t>(job_.framesPerSecond);
  auto sample = platform::media::SampleBuffer::image(std::move(buffer),
                                                     platform::media::MediaTime(position, fps),
                                                     platform::media::MediaTime(1, fps));
  if (!input_->append(sample)) {
    throw ProResEncodingError::writer(writerErrorText("a frame was refused"));
  }
}

void ProResWriter::finish(std::int64_t frameCount) {
  const auto fps = static_cast<std::int32_t>(job_.framesPerSecond);
  writer_->endSession(platform::media::MediaTime(frameCount, fps));
  input_->markAsFinished();
  if (writer_->finishWriting() && writer_->status() == WriterStatus::completed) return;
  throw ProResEncodingError::writer(writerErrorText("finishing the movie failed"));
}

void ProResWriter::cancel() noexcept {
  if (writer_->status() == WriterStatus::writing) writer_->cancelWriting();
}

}  // namespace halvard::pro_res_encoding
