// RealFFT: the unscaled transform of one frame of real samples into its half spectrum and back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <audio_chain/Spectrum.h>

namespace audio_chain {

// Frame sizes are f·2^n with f one of 1, 3, 5, 15 and n ≥ 3 (960, 1920, 4096 qualify; 4, 12
// and 1000 do not). Forward: bin k = Σ x[n]·e^(−2πikn/frame). Inverse: the real part of the
// unscaled inverse of the conjugate-symmetric completion, so inverse(forward(x)) = frame·x.
//
// The transforms are prepared once per size and shared process-wide; each RealFFT has its own
// work buffers, so one instance is used by one thread at a time while copies run in parallel.
class RealFFT {
 public:
  // Throws AudioChainError::noFFT with the frame for a size outside the list above, or when the
  // transform library refuses to prepare the transforms.
  explicit RealFFT(int64_t frame);
  RealFFT(const RealFFT& other);
  RealFFT& operator=(const RealFFT& other);
  RealFFT(RealFFT&&) noexcept;
  RealFFT& operator=(RealFFT&&) noexcept;
  ~RealFFT();

  // FFTW's planner and plan destruction are not thread-safe: every user of FFTW single
  // precision in the process must hold this while planning or destroying plans. Recursive, so
  // that plans dropped while it is held can still be destroyed.
  static std::recursive_mutex& fftwPlannerMutex();

  // True for the sizes the constructor accepts.
  static bool isSupportedFrame(int64_t frame) noexcept;

  int64_t frame() const noexcept { return frame_; }
  int64_t bins() const noexcept { return frame_ / 2 + 1; }

  // Fills `into` (resized to bins()) from exactly frame() samples; another count throws
  // AudioChainError::wrongSampleCount.
  void forward(std::span<const float> samples, Spectrum& into);

  // Writes frame() samples into `into` from a spectrum of bins() real and at least frame()/2
  // imaginary values. A shorter spectrum throws wrongBinCount; another output size throws
  // wrongSampleCount.
  void inverse(const Spectrum& spectrum, std::span<float> into);

 private:
  struct Plans;
  struct Buffers;

  int64_t frame_;
  std::shared_ptr<const Plans> plans_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace audio_chain
