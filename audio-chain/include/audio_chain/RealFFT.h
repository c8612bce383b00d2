// RealFFT: the unscaled transform of one frame of real samples into its half spectrum and back.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include <audio_chain/Spectrum.h>
#include <platform/dsp/RealFft.h>

namespace audio_chain {

// Frame sizes are f·2^n with f one of 1, 3, 5, 15 and n ≥ 3 (960, 1920, 4096 qualify; 4, 12
// and 1000 do not). Forward: bin k = Σ x[n]·e^(−2πikn/frame). Inverse: the real part of the
// unscaled inverse of the conjugate-symmetric completion, so inverse(forward(x)) = frame·x.
//
// The audio chain's sizes, errors and spectra over platform::dsp::RealFft: the transforms are
// prepared once per size and shared process-wide; each RealFFT has its own work buffers, so one
// instance is used by one thread at a time while copies run in parallel.
class RealFFT {
 public:
  // Throws AudioChainError::noFFT with the frame for a size outside the list above, or when the
  // transform library refuses to prepare the transforms.
  explicit RealFFT(int64_t frame);

  // The process-wide FFTW planner lock (platform::dsp::fftwPlannerMutex).
  static std::recursive_mutex& fftwPlannerMutex() { return platform::dsp::fftwPlannerMutex(); }

  // True for the sizes the constructor accepts.
  static bool isSupportedFrame(int64_t frame) noexcept;

  // The transform itself, with its aligned work buffers, for loops that fill and read them in
  // place (the STFT's windowing and overlap-add).
  platform::dsp::RealFft& transform() noexcept { return fft_; }

  int64_t frame() const noexcept { return fft_.frame(); }
  int64_t bins() const noexcept { return fft_.bins(); }

  // Fills `into` (resized to bins()) from exactly frame() samples; another count throws
  // AudioChainError::wrongSampleCount.
  void forward(std::span<const float> samples, Spectrum& into);

  // Writes frame() samples into `into` from a spectrum of bins() real and at least frame()/2
  // imaginary values. A shorter spectrum throws wrongBinCount; another output size throws
  // wrongSampleCount.
  void inverse(const Spectrum& spectrum, std::span<float> into);

 private:
  platform::dsp::RealFft fft_;
};

}  // namespace audio_chain
