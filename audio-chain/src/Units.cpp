/*
 * Converts between linear power or amplitude and decibels, finds sample peaks, and turns a
 * duration into a whole number of frames, throwing AudioChainError when the duration has no such
 * count.
 */
#include <audio_chain/Units.h>

#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {

Level Level::fromPower(float power) { return Level{10.0f * std::log10(power + 1e-20f)}; }

// The offset keeps log10 finite at zero: 20 × log10(1e-10) is −200 dB, the same floor fromPower
// reaches with 1e-20.
Level Level::fromAmplitude(float amplitude) {
  return Level{20.0f * std::log10(amplitude + 1e-10f)};
}

Decibel Decibel::fromPower(float ratio) { return Decibel{10.0f * std::log10(ratio + 1e-20f)}; }

// A gain of zero gives −400 dB here, not −200.
Decibel Decibel::fromGain(float gain) { return Decibel{20.0f * std::log10(gain + 1e-20f)}; }

Gain Gain::fromDecibels(Decibel db) { return Gain{std::pow(10.0f, db.value / 20.0f)}; }

Amplitude Amplitude::fromLevel(Level level) {
  return Amplitude{std::pow(10.0f, level.value / 20.0f)};
}

Amplitude Amplitude::peakOf(std::span<const float> samples) {
  float peak = 0;
  for (float s : samples) {
    float m = std::fabs(s);
    if (m > peak) peak = m;  // false for NaN: it never replaces the maximum
  }
  return Amplitude{peak};
}

int64_t SampleRate::frames(double seconds) const {
  // Written as a negation so that NaN, which fails every comparison, is refused along with
  // negative values.
  if (!(seconds >= 0)) throw AudioChainError::notADuration(seconds);
  double frames = std::round(static_cast<double>(value_) * seconds);
  // 2^63: the first double that no longer fits; an infinite duration fails here too.
  if (!(frames < 9223372036854775808.0)) throw AudioChainError::notADuration(seconds);
  return static_cast<int64_t>(frames);
}

std::string SampleRate::toString() const { return std::to_string(value_) + " Hz"; }

std::ostream& operator<<(std::ostream& os, SampleRate rate) { return os << rate.toString(); }

}  // namespace audio_chain
