// HardwareVideoWriter: writes an H.264 or HEVC MP4 through the platform's asset writer and the
// encoder behind it (libx264 or libx265 on Linux).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halvard/video_encoding/ExportFrameWriter.h"
#include "halvard/video_encoding/ExportMovieWriter.h"
#include "halvard/video_encoding/VideoEncodingJob.h"

namespace halvard::video_encoding {

// Each frame, a three-plane full-range 4:2:0 surface, is copied into a two-plane buffer of the
// writer's pool and queued at its encoder; append() waits while the encoder's queue is full.
// The stream: High (H.264) or Main (HEVC) profile, an average bit rate of `rate` (at least
// 100000), a key frame at least every 2 x fps frames, BT.709 colour tags, full range.
// Constructed, the writer is writing from time zero into `file`, which must outlive it.
// Destroying an unfinished writer abandons the movie.
class HardwareVideoWriter : public ExportFrameWriter {
 public:
  static constexpr double kMinimumBitRate = 100000;
  static constexpr double kMaximumBitRate = 1'000'000'000;
  static constexpr std::int64_t kMaximumFramesPerSecond = 240;

  // `fps` below 1 writes at 1 frame per second. Throws VideoEncodingError (configuration for
  // numbers the encoder cannot take, encoder when the movie does not open) or the platform's
  // PlatformError when the file cannot be made.
  HardwareVideoWriter(const VideoEncodeOutput& output, const platform::media::ExportFile& file,
                      std::int64_t width, std::int64_t height, std::int64_t fps);
  ~HardwareVideoWriter() override;

  double encodeSeconds() const override { return encodeSeconds_; }
  // Throws VideoEncodingError.
  void stage(const surfaces::SurfaceHandle& frame, std::int64_t position) override;
  // Throws VideoEncodingError, or CancellationError when the task is cancelled while it waits
  // for room in the encoder.
  void queueStaged() override;
  void finish() override;
  void cancel() noexcept override;

  // The bit rate asked of the encoder for `rate`.
  static std::int64_t averageBitRate(double rate);

 private:
  const std::int64_t width_;
  const std::int64_t height_;
  const std::int64_t fps_;
  std::optional<ExportMovieWriter> movie_;
  std::shared_ptr<platform::media::PixelBuffer> staged_;
  std::int64_t stagedPosition_ = 0;
  std::int64_t appended_ = 0;
  bool didFinish_ = false;
  double encodeSeconds_ = 0;
};

}  // namespace halvard::video_encoding
