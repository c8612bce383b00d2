// Measure: the whole-take measurement: peak, channel levels, a loudness histogram with per-row
// spectra, and the readings the processors take from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <audio_chain/RealFFT.h>
#include <audio_chain/Spectrum.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// The frames of one 1 dB row of the loudness histogram and the sum of their bin powers.
struct LoudnessRow {
  uint64_t frames = 0;
  std::vector<double> power;  // 2049 bins
};

// Streams a take in bounded memory: 4096-sample frames of the mono mix at a hop of 2048 go
// into the row of their level, from `quietest` (row 0) up to 0 dB. One thread at a time;
// copies are independent.
class Measure {
 public:
  static constexpr int kBands = 25;  // third octaves centred on 1000·2^((b − 12)/3) Hz
  static constexpr int64_t kFrame = 4096;

  // Throws notAQuietestLevel unless −200 ≤ quietest < 0, then notAShare unless
  // 0 ≤ loudAbove < 1.
  Measure(SampleRate rate, Level quietest, double loudAbove);

  // Throws wrongSampleRate(got, rate) and counts nothing for a buffer at another rate.
  void add(const PCMBuffer& buffer);

  SampleRate rate() const noexcept { return rate_; }
  Amplitude peak() const noexcept { return peak_; }
  uint64_t samples() const noexcept { return samples_; }
  double lengthSeconds() const noexcept;
  const std::vector<LoudnessRow>& rows() const noexcept { return byLoudness_; }
  double sumSquaresLeft() const noexcept { return sumSquaresLeft_; }
  double sumSquaresRight() const noexcept { return sumSquaresRight_; }

  // Absent before the first sample: (left RMS, right RMS).
  std::optional<std::pair<Amplitude, Amplitude>> channelLevels() const;
  // The lower edge of the row at the share loudAbove + (1 − loudAbove)/2.
  std::optional<Level> typicalLoudLevel() const;
  // 25 third-octave levels of the loud part relative to the 1 kHz band.
  std::optional<std::vector<Decibel>> bandLevels() const;
  // The highest bin whose summed power lies within `within` dB of the strongest bin's.
  std::optional<Hertz> highestFrequencyWithContent(Decibel within) const;

  // The row at which the running frame count first exceeds share × all frames.
  std::optional<size_t> rowAtShare(double share) const;

 private:
  Level quietest_;
  double loudAbove_;
  SampleRate rate_;
  Amplitude peak_;
  double sumSquaresLeft_ = 0;
  double sumSquaresRight_ = 0;
  uint64_t samples_ = 0;
  std::vector<LoudnessRow> byLoudness_;
  std::vector<float> pending_;
  std::vector<float> window_;
  RealFFT fft_;
  Spectrum spectrum_;
  std::vector<float> scratch_;
};

}  // namespace audio_chain
