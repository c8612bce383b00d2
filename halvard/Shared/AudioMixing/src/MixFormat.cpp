/*
 * Converts between seconds and frames at the mix's one sample rate and hands out the shared audio
 * format; any double, even NaN or an infinity, gets a defined frame count.
 */
#include "halvard/audio_mixing/MixFormat.h"

#include <cmath>
#include <limits>

namespace halvard::audio_mixing::MixFormat {

const platform::audio::AudioFormat& avFormat() {
  static const platform::audio::AudioFormat format =
      *platform::audio::AudioFormat::standard(sampleRate, channelCount);
  return format;
}

int64_t frames(double seconds) {
  const double frames = std::round(seconds * sampleRate);
  if (std::isnan(frames)) return 0;
  // 2^63 is the first double beyond the range; everything below it converts exactly.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double outside the int64_t range is undefined behaviour, so such values saturate
  // here.
  if (frames >= kLimit) return std::numeric_limits<int64_t>::max();
  if (frames < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(frames);
}

double seconds(int64_t frames) { return static_cast<double>(frames) / sampleRate; }

}  // namespace halvard::audio_mixing::MixFormat
