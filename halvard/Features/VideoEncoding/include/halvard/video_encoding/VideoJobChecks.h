// The checks a video export's job passes before any file is touched.
#pragma once

#include <cstdint>

#include "halvard/video_encoding/VideoEncodingJob.h"

namespace halvard::video_encoding {

// Throws VideoEncodingError::configuration for the first refusal, in this order: no outputs; a
// size that is not even and positive, or outside what the encoders take; a frame rate above
// theirs; a negative frame count; then per output: no path, a linked output of another codec
// than H.264 or (in this build) any linked output, a hardware output without a bit rate or with
// one the encoder cannot take, and an output that would share its temporary file (the same
// folder and name without extension) with an earlier one.
void checkVideoEncodingJob(const VideoEncodingJob& job);

// The most frames asked for at once, whatever framesAhead asks: each request is a task and an
// invocation of its own, and beyond a handful more of them only hold frames in memory.
inline constexpr std::int64_t kMaximumFramesAhead = 16;

// The look-ahead in effect: framesAhead when at least 1, at most kMaximumFramesAhead and
// frameCount (and at least 1), else 1. Frames are still asked for in order.
std::int64_t effectiveFramesAhead(const VideoEncodingJob& job);

}  // namespace halvard::video_encoding
