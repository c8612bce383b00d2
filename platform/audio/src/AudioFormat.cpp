/*
 * Builds the standard format, non-interleaved 32-bit float, refusing zero channels and rates that
 * are NaN, infinite or not positive.
 */
#include <platform/audio/AudioFormat.h>

#include <cmath>

namespace platform::audio {

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, uint32_t channelCount) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channelCount == 0) return std::nullopt;
  return AudioFormat{sampleRate, channelCount, CommonFormat::kFloat32, false};
}

}  // namespace platform::audio
