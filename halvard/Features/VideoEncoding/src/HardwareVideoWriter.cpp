/*
 * Encodes frames through the platform's writer in two steps: stage() copies a frame into a buffer
 * of the movie's pool, and queueStaged() appends that buffer, waiting there for the encoder.
 * Between the two the frame's surface is already free for reuse. One buffer is staged at a time,
 * so the calls alternate, and finish() follows the last queueStaged(). Failures of the movie
 * become encoder errors.
 */
#include "halvard/video_encoding/HardwareVideoWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <platform/media/WriterOutputSettings.h>

#include "halvard/video_encoding/I420Surface.h"
#include "halvard/video_encoding/VideoEncodingError.h"
#include "halvard/video_encoding/VideoJobChecks.h"

namespace halvard::video_encoding {

std::int64_t HardwareVideoWriter::averageBitRate(double rate) {
  // NaN compares false with the limit, so the finite test is what keeps it from the cast. A rate
  // below the minimum is raised to it, not refused.
  if (!std::isfinite(rate) || rate > kMaximumBitRate) {
    throw VideoEncodingError::configuration("a bit rate of " + numberText(rate) +
                                            " is not one the encoder takes (up to 1000000000)");
  }
  return static_cast<std::int64_t>(std::max(rate, kMinimumBitRate));
}

HardwareVideoWriter::HardwareVideoWriter(const VideoEncodeOutput& output,
                                         const platform::media::ExportFile& file,
                                         std::int64_t width, std::int64_t height, std::int64_t fps)
    : width_(width), height_(height), fps_(fps < 1 ? 1 : fps) {
  // A rate below 1 has become 1 by now, and the message quotes the number as it was given.
  if (fps_ > kMaximumFramesPerSecond) {
    throw VideoEncodingError::configuration(std::to_string(fps) +
                                            " frames per second is more than the encoder takes");
  }
  // Both sides must be even because 4:2:0 chroma has half the width and half the height: 1920×1080
  // passes, 1920×1081 does not.
  if (width < 16 || height < 16 || width > 8192 || height > 8192 || width % 2 || height % 2) {
    throw VideoEncodingError::configuration(std::to_string(width) + "\u00d7" +
                                            std::to_string(height) +
                                            " is not a size the encoder takes");
  }
  namespace compression = platform::media::compression;
  const bool hevc = output.codec == VideoExportCodec::kH265;
  platform::media::WriterOutputSettings settings;
  settings.mediaType = platform::media::MediaType::video;
  settings.codec = hevc ? "hevc" : "h264";
  settings.width = static_cast<int>(width);
  settings.height = static_cast<int>(height);
  // The key frame interval counts frames: at 30 per second it is 60, so at most two seconds pass
  // between key frames.
  settings.compressionProperties = {
      {compression::kAverageBitRate, averageBitRate(output.rate)},
      {compression::kMaxKeyFrameInterval, 2 * fps_},
      {compression::kExpectedFrameRate, static_cast<double>(fps_)},
      {compression::kProfileLevel,
       std::string(hevc ? "HEVC_Main_AutoLevel" : "H264_High_AutoLevel")},
  };
  // Matches the full-range samples that I420Surface::check() insists on; a movie marked as limited
  // range would play with wrong contrast.
  settings.colorProperties = platform::media::VideoColorProperties{.fullRange = true};

  try {
    movie_.emplace(file, "mp4", settings, platform::media::PixelFormat::yuv420PlanarFullRange,
                   static_cast<std::int32_t>(fps_), "the video input does not fit an MP4");
  } catch (const ExportMovieWriter::Failure& failure) {
    throw VideoEncodingError::encoder(failure.what());
  }
}

HardwareVideoWriter::~HardwareVideoWriter() = default;

void HardwareVideoWriter::stage(const surfaces::SurfaceHandle& frame, std::int64_t position) {
  const auto start = Clock::now();
  if (!frame.surface) throw VideoEncodingError::unexpectedFrame("it has no surface");
  I420Surface::check(*frame.surface, width_, height_);
  try {
    std::shared_ptr<platform::media::PixelBuffer> buffer = movie_->makeBuffer();
    // The buffer becomes the staged one only after the whole copy succeeded, so a frame that fails
    // here is never queued.
    I420Surface::copyInto(*frame.surface, *buffer);
    // From here on the surface is not used.
    staged_ = std::move(buffer);
    stagedPosition_ = position;
  } catch (const ExportMovieWriter::Failure& failure) {
    throw VideoEncodingError::encoder(failure.what());
  }
  encodeSeconds_ += secondsSince(start);
}

void HardwareVideoWriter::queueStaged() {
  if (!staged_) return;
  const auto start = Clock::now();
  try {
    movie_->append(std::move(staged_), stagedPosition_);
  } catch (const ExportMovieWriter::Failure& failure) {
    staged_.reset();
    encodeSeconds_ += secondsSince(start);
    throw VideoEncodingError::encoder(failure.what());
  }
  staged_.reset();
  // One past the last position: after position 89 it is 90, which finish() passes on as the length
  // of the movie in frames.
  appended_ = stagedPosition_ + 1;
  encodeSeconds_ += secondsSince(start);
}

void HardwareVideoWriter::finish() {
  const auto start = Clock::now();
  // Set before the attempt, so that cancel() leaves the movie alone even after a finish that
  // threw.
  didFinish_ = true;
  try {
    movie_->finish(appended_);
  } catch (const ExportMovieWriter::Failure& failure) {
    encodeSeconds_ += secondsSince(start);
    throw VideoEncodingError::encoder(failure.what());
  }
  encodeSeconds_ += secondsSince(start);
}

void HardwareVideoWriter::cancel() noexcept {
  if (didFinish_) return;
  movie_->cancel();
}

}  // namespace halvard::video_encoding
