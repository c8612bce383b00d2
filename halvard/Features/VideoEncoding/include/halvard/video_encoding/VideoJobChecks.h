// The checks a video export's job passes before any file is touched.
#pragma once

#include <cstdint>
#include <string>

#include "halvard/video_encoding/VideoEncodingJob.h"

namespace halvard::video_encoding {

// Throws VideoEncodingError for the first refusal, in this order: no outputs; a size that is not
// even and positive, or outside what the encoders take; a frame rate below 1 or above theirs; a
// negative frame count; no frame at all (encoder, platform::media::kNoPictureRefusal, as the
// linked encoder says it; the others are configuration); a framesAhead given below 1; then per
// output: no path, or one that is not absolute; a linked output of another codec than H.264, or
// with a CRF outside 0 to 51 or a bit rate not above 0; a hardware output without a bit rate, or
// with one not above 0 or above what the encoder takes; and an output that would share its
// temporary file (the same folder and name without extension) with an earlier one.
void checkVideoEncodingJob(const VideoEncodingJob& job);

// The most frames asked for at once, whatever framesAhead asks: each request is a task and an
// invocation of its own, and beyond a handful more of them only hold frames in memory.
inline constexpr std::int64_t kMaximumFramesAhead = 16;

// The look-ahead in effect: framesAhead (1 when the job gives none), at most
// kMaximumFramesAhead and frameCount (and at least 1). Frames are still asked for in order.
std::int64_t effectiveFramesAhead(const VideoEncodingJob& job);

// A number as refusals quote it: a whole number in plain digits, any other the shortest decimal
// text that reads back as it.
std::string numberText(double value);

}  // namespace halvard::video_encoding
