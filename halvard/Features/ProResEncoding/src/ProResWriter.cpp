/*
 * Checks a job's numbers, then copies each surface row by row into a buffer of the movie's own and
 * hands that buffer on. The check is a separate function which the constructor relies on but does
 * not call, so it has to run first. After construction come the appends, then finish. Each call
 * that can raise the movie writer's Failure turns it into a ProResEncodingError, while other
 * exceptions, such as a cancellation, pass through unchanged.
 */
#include "halvard/pro_res_encoding/ProResWriter.h"

#include <cstring>

#include <platform/media/ExportFile.h>
#include <platform/media/WriterOutputSettings.h>
#include <platform/surface/PixelFormat.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

#include "halvard/pro_res_encoding/ProResEncodingError.h"

namespace halvard::pro_res_encoding {

namespace {

constexpr const char* kTimes = "\u00d7";
constexpr std::int64_t kMinimumSide = 16;
constexpr std::int64_t kMaximumSide = 8192;
constexpr std::int64_t kMaximumFramesPerSecond = 240;

// The final return is reached only by a value outside the enum, which decoding a job cannot
// produce.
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

// The first failing check decides the error. Zero frames is tested last, so a job with a bad size
// and no frames is reported for its size.
void checkProResEncodingJob(const ProResEncodingJob& job) {
  using E = ProResEncodingError;
  if (job.outputPath.empty()) throw E::invalidJob("the ProRes export has no output path");
  // C file functions end a path at its first NUL, so "a.mov\0b" would name the file "a.mov"
  // instead of the one given.
  if (job.outputPath.find('\0') != std::string::npos) {
    throw E::invalidJob("the output path holds a NUL character");
  }
  // Both limits are inclusive and apply to each side: 1920×1080 passes, while 1921×1080 (odd) and
  // 16×14 (too low) fail.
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
  // A movie without a picture would replace the output with one that shows nothing.
  if (job.frameCount == 0) throw E::writer(platform::media::kNoPictureRefusal);
}

// The narrowing casts below lose nothing for a checked job, whose sides are at most 8192 and whose
// rate is at most 240.
ProResWriter::ProResWriter(const ProResEncodingJob& job, const platform::media::ExportFile& file)
    : job_(job) {
  platform::media::WriterOutputSettings settings;
  settings.mediaType = platform::media::MediaType::video;
  settings.codec = codecOf(job.profile);
  settings.width = static_cast<int>(job.widthPx);
  settings.height = static_cast<int>(job.heightPx);
  settings.compressionProperties = {
      {platform::media::compression::kExpectedFrameRate, static_cast<double>(job.framesPerSecond)}};
  settings.colorProperties = platform::media::VideoColorProperties{};

  // Either movie_ is filled here or the constructor throws, which is why the other methods use it
  // without testing it.
  try {
    movie_.emplace(file, "mov", settings, platform::media::PixelFormat::bgra32,
                   static_cast<std::int32_t>(job.framesPerSecond),
                   "the ProRes input does not fit a movie");
  } catch (const video_encoding::ExportMovieWriter::Failure& failure) {
    throw ProResEncodingError::writer(failure.what());
  }
}

ProResWriter::~ProResWriter() = default;

// The frame joins the movie only in the last step, so a frame refused by any earlier check or by
// the copy adds nothing to it.
void ProResWriter::append(const surfaces::SurfaceHandle& frame, std::int64_t position) {
  if (!frame.surface) throw ProResEncodingError::unexpectedFrame("it has no surface");
  const platform::surface::Surface& surface = *frame.surface;
  // The size must match exactly, as nothing here scales or converts. A wrong one reads like
  // "1280×720 'BGRA' for a 1920×1080 BGRA movie".
  if (surface.widthPx() != job_.widthPx || surface.heightPx() != job_.heightPx ||
      surface.pixelFormat() != platform::surface::PixelFormat::kBGRA) {
    throw ProResEncodingError::unexpectedFrame(
        sizeText(surface.widthPx(), surface.heightPx()) + " '" +
        platform::surface::fourCharCodeText(
            platform::surface::fourCharCode(surface.pixelFormat())) +
        "' for a " + sizeText(job_.widthPx, job_.heightPx) + " BGRA movie");
  }
  // Obtained before the surface is locked, so the read lock is held for the copy alone.
  std::shared_ptr<platform::media::PixelBuffer> buffer;
  try {
    buffer = movie_->makeBuffer();
  } catch (const video_encoding::ExportMovieWriter::Failure& failure) {
    throw ProResEncodingError::writer(failure.what());
  }
  // Four bytes per BGRA pixel: 1920 pixels make 7680 bytes. The source stride may be larger,
  // because rows can end in padding.
  const std::size_t rowBytes = static_cast<std::size_t>(job_.widthPx) * 4;
  const std::uint64_t sourceStride = surface.layout().bytesPerRow;
  // With a shorter stride each copy would run into the following row, and the last could read past
  // the end of the surface.
  if (sourceStride < rowBytes) {
    throw ProResEncodingError::unexpectedFrame("its rows are shorter than the frame");
  }
  try {
    // Under the lock, so that a frame being rewritten is never copied half old, half new.
    platform::surface::SurfaceReadLock lock(surface);
    const std::uint8_t* source = surface.baseAddress();
    std::uint8_t* destination = buffer->baseAddress(0);
    // Each side advances by its own stride, so the two paddings may differ. With a source stride
    // of 7936, row 2 is read from byte 15872, and only its 7680 picture bytes are copied.
    for (std::int64_t row = 0; row < job_.heightPx; ++row) {
      std::memcpy(destination + row * buffer->bytesPerRow(0), source + row * sourceStride,
                  rowBytes);
    }
    // A cut while copying leaves zeros where the frame was.
    surface.checkIntact();
  } catch (const platform::surface::SurfaceError& error) {
    throw ProResEncodingError::unexpectedFrame("its surface does not lock for reading (" +
                                               error.message() + ")");
  }
  // The read lock ended with the block above; from here on the movie has only the copy, whose
  // ownership passes to it.
  try {
    movie_->append(std::move(buffer), position);
  } catch (const video_encoding::ExportMovieWriter::Failure& failure) {
    throw ProResEncodingError::writer(failure.what());
  }
}

void ProResWriter::finish(std::int64_t frameCount) {
  try {
    movie_->finish(frameCount);
  } catch (const video_encoding::ExportMovieWriter::Failure& failure) {
    throw ProResEncodingError::writer(failure.what());
  }
}

void ProResWriter::cancel() noexcept { movie_->cancel(); }

}  // namespace halvard::pro_res_encoding
