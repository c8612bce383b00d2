// ExportFrameWriter: what the videoEncoding group drives for each output of an export.
#pragma once

#include <cstdint>

#include <halvard/surfaces/SurfaceHandle.h>

namespace halvard::video_encoding {

// Calling order: construct; append() for positions 0, 1, 2 ... one call at a time; finish() once
// after the last frame (also when there were none); cancel() whenever the export ends, where it
// does nothing once finish() has begun. One thread at a time.
class ExportFrameWriter {
 public:
  virtual ~ExportFrameWriter() = default;
  // Seconds spent in append() and finish() so far.
  virtual double encodeSeconds() const = 0;
  // Takes the frame at `position` (presented at position / frames per second). Returns once the
  // surface is no longer needed: the caller may reuse it from then on.
  virtual void append(const surfaces::SurfaceHandle& frame, std::int64_t position) = 0;
  // Completes the file after the last frame.
  virtual void finish() = 0;
  // Abandons an unfinished file. Never fails.
  virtual void cancel() noexcept = 0;
};

}  // namespace halvard::video_encoding
