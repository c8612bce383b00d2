// Stft: short-time analysis under a square-root periodic Hann window and resynthesis by weighted
// overlap-add at a hop of a quarter frame, exact when the spectra are left unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <audio_chain/Channel.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/RealFFT.h>
#include <audio_chain/Spectrum.h>
#include <audio_chain/StereoFrame.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// A half-open range of bin indices, lower ..< upper.
struct BinRange {
  int64_t lower;
  int64_t upper;
  bool operator==(const BinRange&) const = default;
};

// Analyse a window of frame() frames every hop() frames and synthesize each into hop() output
// frames: each output frame is then the sum of four windowed contributions, and with unchanged
// spectra equals the input, except for the first frame() − hop() frames of a stream. Preceding
// the audio with leadIn() zero frames and dropping as many from the output aligns the two (the
// Lookahead adapter does both). One Stft serves one stream; it is never reset. One thread at a
// time; copies are independent.
class Stft {
 public:
  // Throws stftFrameIsNotAPositiveMultipleOfFour, then noFFT for a size RealFFT refuses.
  Stft(int64_t frame, SampleRate rate);

  int64_t frame() const noexcept { return fft_.frame(); }
  int64_t bins() const noexcept { return frame() / 2 + 1; }
  int64_t hop() const noexcept { return frame() / 4; }
  int64_t leadIn() const noexcept { return frame() - frame() / 4; }
  double hopSeconds() const noexcept;
  SampleRate rate() const noexcept { return rate_; }
  const std::vector<float>& window() const noexcept { return window_; }
  float norm() const noexcept { return norm_; }  // divides every synthesized sample; ≈ 2·frame
  // The centre frequency of each bin, i·rate/frame.
  std::vector<Hertz> binFrequencies() const;

  // One channel of frame() samples, windowed and transformed. Another count throws
  // wrongSampleCount(got, frame).
  void analyze(std::span<const float> samples, Spectrum& into);
  // frame() stereo frames: left spectrum, then right.
  std::array<Spectrum, 2> analyze(std::span<const StereoFrame> frames);
  // The same into two spectra whose storage is reused from one hop to the next.
  void analyze(std::span<const StereoFrame> frames, std::array<Spectrum, 2>& into);

  // Two spectra (left, right) into hop() output frames; another spectrum count throws
  // wrongSpectrumCount(got, 2). If the right channel fails, the left has already advanced.
  void synthesize(std::span<const Spectrum> spectra, std::span<StereoFrame> out);
  // One channel: out must hold hop() frames (wrongSampleCount), the spectrum bins() values in
  // both parts (wrongBinCount). Checks run before the channel's overlap-add state changes.
  void synthesize(Channel channel, const Spectrum& spectrum, std::span<StereoFrame> out);

  // The bins whose centre frequencies lie in the band. A bound above half the rate throws
  // bandOutsideTheSpectrum.
  BinRange binsIn(HertzRange band) const;
  // One weight per bin: 1 deeper than `octaves` inside the band, falling linearly in
  // log-frequency to 0 at its edges, 0 outside. A band from 0 Hz has no lower slope.
  std::vector<float> taper(HertzRange band, float octaves) const;
  // Test hook: while set (any thread), the per-hop loops take their plain versions instead of
  // the AVX2 ones the processor would get.
  static void usePlainLoopsForTesting(bool plain);

  // The level of a sinusoid whose bin power is the mean of `powers` (−200 dB for none).
  Level level(std::span<const float> powers) const;
  // The inverse of level() for one bin: the bin magnitude of a sinusoid at `level`.
  float magnitude(Level level) const;

 private:
  // The transform's output for `into` from its work spectrum.
  void takeSpectrum(Spectrum& into);

  RealFFT fft_;
  SampleRate rate_;
  std::vector<float> window_;
  float norm_;
  std::vector<float> synthesis_;  // window / norm, the overlap-add weights
  // Overlap-add accumulators, left and right: rings of frame() values whose oldest hop starts
  // at head_, so a hop is handed out without moving the rest.
  std::array<std::vector<float>, 2> output_;
  std::array<size_t, 2> head_{0, 0};
};

}  // namespace audio_chain
