// The unit types of the audio chain: levels, differences, gains, magnitudes, powers, frequencies
// and sample rates, each a distinct type so one is never taken for another.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace audio_chain {

// An absolute level in dB relative to full scale (amplitude 1.0, power 1.0).
struct Level {
  float value = 0;
  static Level fromPower(float power);          // 10·log10(power + 1e-20)
  static Level fromAmplitude(float amplitude);  // 20·log10(amplitude + 1e-10)
  auto operator<=>(const Level&) const = default;
};

// A difference of levels, or a gain expressed in dB.
struct Decibel {
  float value = 0;
  static Decibel fromPower(float ratio);  // 10·log10(ratio + 1e-20)
  static Decibel fromGain(float gain);    // 20·log10(gain + 1e-20)
  auto operator<=>(const Decibel&) const = default;
};

// A linear factor applied to samples.
struct Gain {
  float value = 1;
  static Gain fromDecibels(Decibel db);  // 10^(db/20)
  static const Gain kUnity;
  bool operator==(const Gain&) const = default;
};
inline constexpr Gain Gain::kUnity{1.0f};

// A linear sample magnitude or an RMS value.
struct Amplitude {
  float value = 0;
  static Amplitude fromLevel(Level level);  // 10^(level/20)
  // The largest magnitude among the samples, from 0; a NaN never replaces the running maximum.
  static Amplitude peakOf(std::span<const float> samples);
  auto operator<=>(const Amplitude&) const = default;
};

// A mean square (or a sum of squares where a caller says so).
struct Power {
  float value = 0;
  bool operator==(const Power&) const = default;
};

// A frequency.
struct Hertz {
  float value = 0;
  auto operator<=>(const Hertz&) const = default;
};

// A sample rate in frames per second; never 0.
class SampleRate {
 public:
  // Absent for 0.
  static std::optional<SampleRate> of(uint32_t framesPerSecond) {
    if (framesPerSecond == 0) return std::nullopt;
    return SampleRate(framesPerSecond);
  }
  static const SampleRate kHz48k;

  uint32_t value() const noexcept { return value_; }

  // rate × seconds rounded to the nearest frame, halves away from zero. Throws
  // AudioChainError::notADuration for a negative, NaN or too large duration.
  int64_t frames(double seconds) const;

  std::string toString() const;  // "48000 Hz"
  auto operator<=>(const SampleRate&) const = default;

 private:
  constexpr explicit SampleRate(uint32_t v) : value_(v) {}
  uint32_t value_;
};
inline constexpr SampleRate SampleRate::kHz48k{48000};

std::ostream& operator<<(std::ostream& os, SampleRate rate);

// Plain float arithmetic on the values.
inline Level operator+(Level l, Decibel d) { return Level{l.value + d.value}; }
inline Level operator-(Level l, Decibel d) { return Level{l.value - d.value}; }
inline Decibel operator-(Level a, Level b) { return Decibel{a.value - b.value}; }
inline Decibel operator+(Decibel a, Decibel b) { return Decibel{a.value + b.value}; }
inline Decibel operator-(Decibel a, Decibel b) { return Decibel{a.value - b.value}; }
inline Decibel operator-(Decibel d) { return Decibel{-d.value}; }
// Only so that negative level literals (-23_dBFS) read as written.
inline constexpr Level operator-(Level l) { return Level{-l.value}; }
inline Decibel operator*(Decibel d, float f) { return Decibel{d.value * f}; }
inline Amplitude operator*(Amplitude a, Gain g) { return Amplitude{a.value * g.value}; }
inline Gain operator/(Amplitude a, Amplitude b) { return Gain{a.value / b.value}; }

// Literals for the unit types written in code: -6_dB, -23_dBFS, 1000_Hz.
namespace literals {
constexpr Decibel operator""_dB(long double v) { return Decibel{static_cast<float>(v)}; }
constexpr Decibel operator""_dB(unsigned long long v) { return Decibel{static_cast<float>(v)}; }
constexpr Level operator""_dBFS(long double v) { return Level{static_cast<float>(v)}; }
constexpr Level operator""_dBFS(unsigned long long v) { return Level{static_cast<float>(v)}; }
constexpr Hertz operator""_Hz(long double v) { return Hertz{static_cast<float>(v)}; }
constexpr Hertz operator""_Hz(unsigned long long v) { return Hertz{static_cast<float>(v)}; }
}  // namespace literals

}  // namespace audio_chain
