// Timeline times in milliseconds as 48 kHz frames and back, for the live player and its scrub
// voice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace halvard::audio_playback {

inline constexpr double kFramesPerSecond = 48000;
// Times beyond this lie far past any mix (silence) and are limited to it, so their frames fit
// 64 bits.
inline constexpr double kMaxTimelineMs = 1e15;

// timeMs ÷ 1000 × 48,000 to the nearest frame, halves away from zero, after limiting the time to
// ±kMaxTimelineMs (and to 0 and up when `clampAtZero`). Not a number gives frame 0.
inline int64_t framesOfTimelineMs(double timeMs, bool clampAtZero = true) {
  if (std::isnan(timeMs)) return 0;
  double ms = std::clamp(timeMs, -kMaxTimelineMs, kMaxTimelineMs);
  if (clampAtZero) ms = std::max(0.0, ms);
  return static_cast<int64_t>(std::llround(ms / 1000 * kFramesPerSecond));
}

// A timeline frame to the nearest whole frame, within the frames of ±kMaxTimelineMs.
inline int64_t nearestFrame(double frame) {
  if (std::isnan(frame)) return 0;
  constexpr double kLimit = kMaxTimelineMs / 1000 * kFramesPerSecond;
  return static_cast<int64_t>(std::llround(std::clamp(frame, -kLimit, kLimit)));
}

inline double timelineMsOfFrames(double frames) { return frames / kFramesPerSecond * 1000; }

}  // namespace halvard::audio_playback
