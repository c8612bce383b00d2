#include <audio_chain/RealFFT.h>

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
// FFTW's aligned arrays, named outside the anonymous namespace because RealFFT's own (external)
// types hold them.
namespace fftw_arrays {

struct FftwFree {
  void operator()(void* p) const noexcept { fftwf_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwArray<T> allocate(size_t count) {
  auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<size_t>(count, 1)));
  if (!p) throw std::bad_alloc();
  return FftwArray<T>(p);
}

}  // namespace fftw_arrays

using fftw_arrays::allocate;
using fftw_arrays::FftwArray;

namespace {

std::recursive_mutex& plannerMutex() { return RealFFT::fftwPlannerMutex(); }

}  // namespace

// Made only with both plans present; kept for the life of the process by the cache, and
// destroyed with it at exit (the planner mutex, made first, outlives the cache).
struct RealFFT::Plans {
  fftwf_plan toSpectrum;
  fftwf_plan toSamples;
  ~Plans() {
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(toSpectrum);
    fftwf_destroy_plan(toSamples);
  }
};

// Work arrays from fftwf_malloc, so they share the alignment the plans were made with.
struct RealFFT::Buffers {
  explicit Buffers(int64_t frame)
      : samples(allocate<float>(static_cast<size_t>(frame))),
        bins(allocate<fftwf_complex>(static_cast<size_t>(frame / 2 + 1))) {}
  FftwArray<float> samples;
  FftwArray<fftwf_complex> bins;
};

std::recursive_mutex& RealFFT::fftwPlannerMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool RealFFT::isSupportedFrame(int64_t frame) noexcept {
  if (frame < 8) return false;
  int twos = 0;
  while (frame % 2 == 0) {
    frame /= 2;
    ++twos;
  }
  return twos >= 3 && (frame == 1 || frame == 3 || frame == 5 || frame == 15);
}

RealFFT::RealFFT(int64_t frame) : frame_(frame) {
  // The size limit keeps every count within FFTW's int.
  if (!isSupportedFrame(frame) || frame > (int64_t{1} << 30)) throw AudioChainError::noFFT(frame);
  buffers_ = std::make_unique<Buffers>(frame);

  // One pair of plans per size, shared by every RealFFT of that size in the process. Plans
  // run concurrently through FFTW's new-array execute functions, which are thread-safe.
  std::lock_guard lock(plannerMutex());
  static std::map<int64_t, std::shared_ptr<const Plans>> cache;
  if (auto found = cache.find(frame); found != cache.end()) {
    plans_ = found->second;
    return;
  }
  int n = static_cast<int>(frame);
  fftwf_plan toSpectrum =
      fftwf_plan_dft_r2c_1d(n, buffers_->samples.get(), buffers_->bins.get(), FFTW_ESTIMATE);
  fftwf_plan toSamples = fftwf_plan_dft_c2r_1d(n, buffers_->bins.get(), buffers_->samples.get(),
                                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  if (!toSpectrum || !toSamples) {
    if (toSpectrum) fftwf_destroy_plan(toSpectrum);
    if (toSamples) fftwf_destroy_plan(toSamples);
    throw AudioChainError::noFFT(frame);
  }
  auto plans = std::shared_ptr<const Plans>(new Plans{toSpectrum, toSamples});
  plans_ = cache.emplace(frame, std::move(plans)).first->second;
}

RealFFT::RealFFT(const RealFFT& other)
    : frame_(other.frame_), plans_(other.plans_), buffers_(std::make_unique<Buffers>(frame_)) {}

RealFFT& RealFFT::operator=(const RealFFT& other) {
  if (this != &other) *this = RealFFT(other);
  return *this;
}

RealFFT::RealFFT(RealFFT&&) noexcept = default;
RealFFT& RealFFT::operator=(RealFFT&&) noexcept = default;
RealFFT::~RealFFT() = default;

void RealFFT::forward(std::span<const float> samples, Spectrum& into) {
  if (static_cast<int64_t>(samples.size()) != frame_) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(samples.size()), frame_);
  }
  std::copy(samples.begin(), samples.end(), buffers_->samples.get());
  fftwf_execute_dft_r2c(plans_->toSpectrum, buffers_->samples.get(), buffers_->bins.get());
  const size_t n = static_cast<size_t>(bins());
  into.real.resize(n);
  into.imaginary.resize(n);
  const fftwf_complex* bins = buffers_->bins.get();
  for (size_t k = 0; k < n; ++k) {
    into.real[k] = bins[k][0];
    into.imaginary[k] = bins[k][1];
  }
}

void RealFFT::inverse(const Spectrum& spectrum, std::span<float> into) {
  const int64_t half = frame_ / 2;
  if (spectrum.count() < bins() || static_cast<int64_t>(spectrum.imaginary.size()) < half) {
    throw AudioChainError::wrongBinCount(spectrum.count(), bins());
  }
  if (static_cast<int64_t>(into.size()) != frame_) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(into.size()), frame_);
  }
  // The real output of the complex inverse over the conjugate-symmetric completion: the
  // imaginary parts of bins 0 and frame/2 only reach its imaginary output, so they are 0 here.
  fftwf_complex* bins = buffers_->bins.get();
  for (int64_t k = 0; k <= half; ++k) {
    bins[k][0] = spectrum.real[static_cast<size_t>(k)];
    bins[k][1] = (k == 0 || k == half) ? 0.0f : spectrum.imaginary[static_cast<size_t>(k)];
  }
  fftwf_execute_dft_c2r(plans_->toSamples, bins, buffers_->samples.get());
  std::copy(buffers_->samples.get(), buffers_->samples.get() + frame_, into.begin());
}

}  // namespace audio_chain
