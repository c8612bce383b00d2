/*
 * Derives one gain and one channel repair from a finished measurement, then applies both to each
 * buffer given to process, so the measurement has to cover the audio beforehand.
 */
#include <audio_chain/Normalize.h>

#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {

Normalize::Normalize(const Measure& measure, Level peak, Decibel silentChannelBelow) {
  if (measure.samples() == 0) throw AudioChainError::measureHasNoAudio();
  const float measured = measure.peak().value;
  // A peak of zero keeps the gain at 1 instead of dividing by it.
  gain = measured > 0 ? Gain{std::pow(10.0f, peak.value / 20.0f) / measured} : Gain{1};
  const double g = std::pow(10.0, static_cast<double>(silentChannelBelow.value) / 20.0);
  const double n = static_cast<double>(measure.samples());
  const double left = std::sqrt(measure.sumSquaresLeft() / n);
  const double right = std::sqrt(measure.sumSquaresRight() / n);
  // A channel counts as quiet when the other's RMS exceeds g times its own: 40 dB gives g = 100,
  // so 0.2 against 0.001 triggers a copy. Two silent channels compare 0 > 0 and are kept.
  const bool leftQuiet = right > g * left;
  const bool rightQuiet = left > g * right;
  fix = leftQuiet && !rightQuiet   ? ChannelFix::copyRightToLeft
        : rightQuiet && !leftQuiet ? ChannelFix::copyLeftToRight
                                   : ChannelFix::keep;
}

void Normalize::process(PCMBuffer& buffer) const {
  buffer *= gain;
  if (fix == ChannelFix::copyLeftToRight) buffer.right = buffer.left;
  if (fix == ChannelFix::copyRightToLeft) buffer.left = buffer.right;
}

}  // namespace audio_chain
