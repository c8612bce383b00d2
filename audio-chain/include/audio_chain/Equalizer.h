// Equalizer: the STFT equalizer engine with its two gain rules, the match EQ's fixed curve and
// the dynamic EQ's band-against-reference cut (a de-esser on the sibilance band).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Envelope.h>
#include <audio_chain/Measure.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/StereoFrame.h>
#include <audio_chain/Stft.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// A gain rule: one Gain per bin from the power of each bin of one frame.
template <class R>
concept FrequencyResponse = std::copy_constructible<R> && requires(R& r, std::span<const float> p) {
  { r.gains(p) } -> std::convertible_to<std::span<const Gain>>;
};

// The same gains for every frame.
struct FixedResponse {
  std::vector<Gain> gainsByBin;
  std::span<const Gain> gains(std::span<const float>) { return gainsByBin; }
};

// Cuts `taper`'s band while the detector band's level exceeds the reference's by more than
// `allowed`, by (1 − 1/ratio) of the excess up to maxCut, smoothed by the envelope.
struct DynamicResponse {
  BinRange detector;
  BinRange reference;
  Decibel allowed;
  float ratio;
  Decibel maxCut;
  std::vector<float> taper;
  Envelope envelope;
  std::vector<Gain> scratch;

  std::span<const Gain> gains(std::span<const float> power);
  // The cut the rule aims at for these band levels, before smoothing.
  Decibel targetCut(Level detectorLevel, Level referenceLevel) const;
};

// A Windowed node: each call sees one STFT frame and produces a hop. One stream per value.
template <FrequencyResponse Response>
class Equalizer {
 public:
  Equalizer(Stft stft, Response response)
      : stft_(std::move(stft)), response_(std::move(response)) {}

  int64_t stride() const noexcept { return stft_.hop(); }
  int64_t lookahead() const noexcept { return stft_.leadIn(); }
  int64_t leadIn() const noexcept { return stft_.leadIn(); }
  const Response& response() const noexcept { return response_; }

  // Throws wrongSampleCount for a window of another length, wrongGainCount when the rule gives
  // another count than the bins.
  void process(std::span<const StereoFrame> window, int64_t /*padding*/,
               std::span<StereoFrame> out) {
    // One channel at a time into spectra kept across calls, so a hop allocates nothing.
    if (static_cast<int64_t>(window.size()) != stft_.frame()) {
      throw AudioChainError::wrongSampleCount(static_cast<int64_t>(window.size()), stft_.frame());
    }
    channel_.resize(window.size());
    for (size_t c = 0; c < 2; ++c) {
      for (size_t j = 0; j < window.size(); ++j) channel_[j] = window[j][c];
      stft_.analyze(channel_, spectra_[c]);
    }
    std::array<Spectrum, 2>& spectra = spectra_;
    const size_t bins = static_cast<size_t>(stft_.bins());
    power_.resize(bins);
    for (size_t i = 0; i < bins; ++i) {
      const int64_t b = static_cast<int64_t>(i);
      power_[i] = (spectra[0].power(b) + spectra[1].power(b)) * 0.5f;
    }
    std::span<const Gain> gains = response_.gains(power_);
    if (gains.size() != bins) {
      throw AudioChainError::wrongGainCount(static_cast<int64_t>(gains.size()),
                                            static_cast<int64_t>(bins));
    }
    for (Spectrum& s : spectra) {
      for (size_t i = 0; i < bins; ++i) {
        s.real[i] *= gains[i].value;
        s.imaginary[i] *= gains[i].value;
      }
    }
    stft_.synthesize(spectra, out);
  }

 private:
  Stft stft_;
  Response response_;
  std::vector<float> power_;
  std::vector<float> channel_;
  std::array<Spectrum, 2> spectra_;
};

// The match EQ: moves the take's third-octave balance toward `target` (25 levels relative to
// the 1 kHz band), each band's correction limited to `correction`, smoothed across bands.
// Throws notAMatchTarget, notACorrection, then measureHasNoAudio.
Equalizer<FixedResponse> matchEqualizer(const Measure& measure, const std::vector<Decibel>& target,
                                        ClosedRange<Decibel> correction);

// The 9-tap Gaussian smoothing across bands, mirrored at the ends with the edge repeated.
std::vector<float> smoothedAcrossBands(const std::vector<float>& values);

// The largest STFT frame the dynamic EQ takes (about 22 s at 48 kHz).
inline constexpr int64_t kLargestDynamicFrame = int64_t{1} << 20;

// The dynamic EQ at 48 kHz. An absent reference is the whole spectrum. Throws notADuration
// (attack, then release), notAMaxCut, notADifference, notARatio, the STFT's errors (noFFT also
// for a frame above kLargestDynamicFrame), then bandOutsideTheSpectrum (detector, then
// reference) for a bound above 24 kHz or not a number.
Equalizer<DynamicResponse> dynamicEqualizer(int64_t frame, HertzRange detector,
                                            std::optional<HertzRange> reference, Decibel allowed,
                                            float ratio, Decibel maxCut, HertzRange cut,
                                            float taperOctaves, double attack, double release);

}  // namespace audio_chain
