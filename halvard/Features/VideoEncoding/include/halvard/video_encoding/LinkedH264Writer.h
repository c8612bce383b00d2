// LinkedH264Writer: writes an H.264 MP4 output of a video export through the linked
// video-encoder library, which may share the frames with the hardware encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <platform/media/ExportFile.h>

#include "halvard/video_encoding/ExportFrameWriter.h"
#include "halvard/video_encoding/VideoEncodingJob.h"

struct VideoEncoderHandle;

namespace halvard::video_encoding {

// Owns the library's encoder handle from construction until finish() or cancel() closes it;
// destroying the writer closes a handle still open. The library writes into `file` (through its
// own descriptor of it), which must outlive the writer.
class LinkedH264Writer : public ExportFrameWriter {
 public:
  // Opens the library's encoder: preset "veryfast", tune "screen", hybrid on; `motion` goes to
  // the library only with exactly frameCount entries (each clamped to 0...255). Throws
  // VideoEncodingError (configuration for numbers the library cannot take, encoder when it
  // does not open).
  LinkedH264Writer(const VideoEncodeOutput& output, const platform::media::ExportFile& file,
                   std::int64_t width, std::int64_t height, std::int64_t fps,
                   std::int64_t frameCount, const std::optional<std::vector<std::int64_t>>& motion,
                   VideoHybridSplit hybridSplit);
  ~LinkedH264Writer() override;

  double encodeSeconds() const override { return encodeSeconds_; }
  // Hands the frame's planes to the library, which copies them before it returns (waiting while
  // its queue is full). Throws VideoEncodingError.
  void stage(const surfaces::SurfaceHandle& frame, std::int64_t position) override;
  void queueStaged() override {}
  void finish() override;
  void cancel() noexcept override;

  // The bytes handed to the library for the job's motion list: none unless it holds exactly
  // frameCount entries.
  static std::optional<std::vector<std::uint8_t>> motionBytes(
      const std::optional<std::vector<std::int64_t>>& motion, std::int64_t frameCount);

 private:
  const std::int64_t width_;
  const std::int64_t height_;
  VideoEncoderHandle* session_ = nullptr;
  std::int64_t pushedFrames_ = 0;
  double encodeSeconds_ = 0;
};

}  // namespace halvard::video_encoding
