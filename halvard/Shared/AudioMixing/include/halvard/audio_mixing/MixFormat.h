// MixFormat: the one format of audio mixing, 48 kHz stereo 32-bit float with one buffer per
// channel, and its conversions between seconds and frames.
#pragma once

#include <cstdint>

#include <platform/audio/AudioFormat.h>

namespace halvard::audio_mixing::MixFormat {

inline constexpr double sampleRate = 48000;
inline constexpr int channelCount = 2;

// 48 kHz stereo, 32-bit float, non-interleaved.
const platform::audio::AudioFormat& avFormat();

// seconds × 48000, rounded to the nearest frame, halves away from zero. A value whose frame
// count does not fit 64 bits saturates (not a number gives 0): callers refuse such times first.
int64_t frames(double seconds);
double seconds(int64_t frames);

}  // namespace halvard::audio_mixing::MixFormat
