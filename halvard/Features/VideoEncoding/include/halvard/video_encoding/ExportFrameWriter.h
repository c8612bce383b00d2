// ExportFrameWriter: what the videoEncoding group drives for each output of an export.
#pragma once

#include <chrono>
#include <cstdint>

#include <halvard/surfaces/SurfaceHandle.h>

namespace halvard::video_encoding {

// Calling order: construct; for positions 0, 1, 2 ... one at a time either append(), or stage()
// then queueStaged(); finish() once after the last frame (also when there were none); cancel()
// whenever the export ends, where it does nothing once finish() has begun. One thread at a time.
class ExportFrameWriter {
 public:
  virtual ~ExportFrameWriter() = default;
  // Seconds spent in stage(), queueStaged() and finish() so far.
  virtual double encodeSeconds() const = 0;
  // Copies the frame at `position` (presented at position / frames per second) out of its
  // surface: the caller may reuse the surface from then on.
  virtual void stage(const surfaces::SurfaceHandle& frame, std::int64_t position) = 0;
  // Hands the staged frame to the encoder, waiting while its queue is full.
  virtual void queueStaged() = 0;
  // stage() then queueStaged().
  void append(const surfaces::SurfaceHandle& frame, std::int64_t position) {
    stage(frame, position);
    queueStaged();
  }
  // Completes the file after the last frame.
  virtual void finish() = 0;
  // Abandons an unfinished file. Never fails.
  virtual void cancel() noexcept = 0;

 protected:
  using Clock = std::chrono::steady_clock;
  // What writers add to encodeSeconds() for a call that began at `start`.
  static double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

}  // namespace halvard::video_encoding
