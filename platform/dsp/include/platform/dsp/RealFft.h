// RealFft: the unscaled FFTW transform of frame() real samples into bins() complex values and
// back, planned once per size for the whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::dsp {

// FFTW's planner and plan destruction are not thread-safe: every user of FFTW single precision
// in the process holds this while planning or destroying plans. Recursive, so that plans
// dropped while it is held can still be destroyed.
std::recursive_mutex& fftwPlannerMutex();

// Forward: bin k = Σ x[n]·e^(−2πikn/frame), as (real, imaginary) pairs. Inverse: the real part
// of the unscaled inverse of the conjugate-symmetric completion (the imaginary parts of bin 0,
// and of bin frame/2 for an even frame, count as zero), so inverse(forward(x)) = frame·x.
//
// Each RealFft owns work buffers aligned as the shared plans were made; the transforms run in
// place on them, and the pointer forms take any arrays, going through the work buffers only when
// an array's alignment differs from theirs. One instance serves one thread at a time; copies
// (new buffers, the same plans) run in parallel.
class RealFft {
 public:
  static constexpr int64_t kLargestFrame = int64_t{1} << 30;  // keeps counts within FFTW's int

  // Throws std::invalid_argument for a frame below 2 or above kLargestFrame, and
  // std::runtime_error when FFTW cannot plan the size.
  explicit RealFft(int64_t frame);
  RealFft(const RealFft& other);
  RealFft& operator=(const RealFft& other);
  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;
  ~RealFft();

  int64_t frame() const noexcept { return frame_; }
  int64_t bins() const noexcept { return frame_ / 2 + 1; }

  // The work buffers: frame() samples, and bins() complex values as 2·bins() floats.
  float* samples() noexcept;
  float* spectrum() noexcept;

  // samples() → spectrum(); samples() is kept.
  void forward() noexcept;
  // spectrum() → samples(); spectrum() is overwritten.
  void inverse() noexcept;

  // frame() samples from `in` to 2·bins() floats at `out`; `in` is kept.
  void forward(const float* in, float* out) noexcept;
  // 2·bins() floats from `in` to frame() samples at `out`; `in` is kept.
  void inverse(const float* in, float* out) noexcept;

 private:
  struct Plans;
  struct Buffers;

  int64_t frame_;
  std::shared_ptr<const Plans> plans_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace platform::dsp
