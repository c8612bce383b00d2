#include "platform/arrays/Fft.h"

#include <fftw3.h>

#include <audio_chain/RealFFT.h>
#include <algorithm>
#include <map>

#include "platform/arrays/Capture.h"

namespace platform::arrays {
namespace {

struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// One pair of plans per size for the whole process, made and destroyed under the FFTW planner
// lock. Plans are made for unaligned arrays so that any buffer can be used with them.
class PlanCache {
 public:
  ~PlanCache() {
    std::lock_guard lock(audio_chain::RealFFT::fftwPlannerMutex());
    for (auto& [n, p] : plans_) {
      if (p.forward) fftwf_destroy_plan(p.forward);
      if (p.inverse) fftwf_destroy_plan(p.inverse);
    }
  }

  const Plans* plansFor(int64_t n) {
    std::lock_guard lock(audio_chain::RealFFT::fftwPlannerMutex());
    auto found = plans_.find(n);
    if (found != plans_.end()) return &found->second;
    std::vector<float> real(n);
    std::vector<fftwf_complex> spectrum(n / 2 + 1);
    Plans made;
    made.forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.data(), spectrum.data(),
                                         FFTW_ESTIMATE | FFTW_UNALIGNED);
    made.inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum.data(), real.data(),
                                         FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
    if (!made.forward || !made.inverse) {
      if (made.forward) fftwf_destroy_plan(made.forward);
      if (made.inverse) fftwf_destroy_plan(made.inverse);
      return nullptr;
    }
    return &plans_.emplace(n, made).first->second;
  }

 private:
  std::map<int64_t, Plans> plans_;
};

const Plans* plansFor(int64_t n) {
  // The planner lock is made first, so it outlives the cache that locks it when destroyed.
  audio_chain::RealFFT::fftwPlannerMutex();
  static PlanCache cache;
  return cache.plansFor(n);
}

Shape withLast(const Shape& shape, int64_t last) {
  Shape s = shape;
  s.back() = last;
  return s;
}

}  // namespace

Array rfft(const Array& a, int64_t n) {
  if (a.ndim() < 1 || n < 2 || a.dtype() == Dtype::kComplex64) {
    reportFailure("[rfft] needs a real array with an axis and a size of at least 2");
    return Array::poisoned({}, Dtype::kComplex64);
  }
  const int64_t bins = n / 2 + 1, length = a.dim(-1);
  const Shape out = withLast(a.shape(), bins);
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kComplex64);
  const Plans* plans = plansFor(n);
  if (!plans) {
    reportFailure("[rfft] no transform of size " + std::to_string(n));
    return Array::poisoned(out, Dtype::kComplex64);
  }
  const std::vector<float> in = a.values();
  int64_t rowCount = 1;
  for (int i = 0; i + 1 < a.ndim(); ++i) rowCount *= a.shape()[i];
  std::vector<float> frame(n), values(2 * bins * rowCount);
  for (int64_t r = 0; r < rowCount; ++r) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    std::copy_n(in.begin() + r * length, std::min(length, n), frame.begin());
    fftwf_execute_dft_r2c(plans->forward, frame.data(),
                          reinterpret_cast<fftwf_complex*>(values.data() + 2 * bins * r));
  }
  return Array(out, std::move(values), Dtype::kComplex64);
}

Array irfft(const Array& a, int64_t n) {
  const int64_t bins = n / 2 + 1;
  if (a.ndim() < 1 || n < 2 || a.dim(-1) != bins) {
    reportFailure("[irfft] needs " + std::to_string(bins) + " bins on the last axis, not " +
                  std::to_string(a.dim(-1)));
    return Array::poisoned({}, Dtype::kFloat32);
  }
  const Shape out = withLast(a.shape(), n);
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kFloat32);
  const Plans* plans = plansFor(n);
  if (!plans) {
    reportFailure("[irfft] no transform of size " + std::to_string(n));
    return Array::poisoned(out, Dtype::kFloat32);
  }
  std::vector<float> spectrum = a.dtype() == Dtype::kComplex64 ? a.values() : std::vector<float>{};
  if (a.dtype() != Dtype::kComplex64) {  // a real spectrum: imaginary parts are zero
    spectrum.assign(2 * a.size(), 0.0f);
    for (int64_t i = 0; i < a.size(); ++i) spectrum[2 * i] = a.at(i);
  }
  const int64_t rows = a.size() / bins;
  std::vector<float> values(rows * n), scratch(2 * bins);
  const float scale = 1.0f / static_cast<float>(n);
  for (int64_t r = 0; r < rows; ++r) {
    std::copy_n(spectrum.begin() + 2 * bins * r, 2 * bins, scratch.begin());
    fftwf_execute_dft_c2r(plans->inverse, reinterpret_cast<fftwf_complex*>(scratch.data()),
                          values.data() + n * r);
    for (int64_t i = 0; i < n; ++i) values[n * r + i] *= scale;
  }
  return Array(out, std::move(values), Dtype::kFloat32);
}

}  // namespace platform::arrays
