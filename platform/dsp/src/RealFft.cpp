#include "platform/dsp/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

namespace platform::dsp {
// FFTW's aligned arrays, named outside the anonymous namespace because RealFft's own (external)
// buffers hold them.
namespace fftw_buffers {

struct FftwBufferFree {
  void operator()(void* p) const noexcept { fftwf_free(p); }
};
using FftwFloats = std::unique_ptr<float[], FftwBufferFree>;

FftwFloats fftwFloats(size_t count) {
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<size_t>(count, 1)));
  if (!p) throw std::bad_alloc();
  return FftwFloats(p);
}

}  // namespace fftw_buffers

namespace {

using fftw_buffers::FftwFloats;
using fftw_buffers::fftwFloats;

fftwf_complex* asComplex(float* p) noexcept { return reinterpret_cast<fftwf_complex*>(p); }

}  // namespace

std::recursive_mutex& fftwPlannerMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Made only with both plans present, on arrays from fftwf_malloc; kept for the life of the
// process by the cache and destroyed with it at exit (the planner lock, made first, outlives it).
struct RealFft::Plans {
  fftwf_plan toSpectrum;
  fftwf_plan toSamples;
  ~Plans() {
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_destroy_plan(toSpectrum);
    fftwf_destroy_plan(toSamples);
  }
};

struct RealFft::Buffers {
  using FftwFloats = fftw_buffers::FftwFloats;
  explicit Buffers(int64_t frame)
      : samples(fftwFloats(static_cast<size_t>(frame))),
        spectrum(fftwFloats(2 * static_cast<size_t>(frame / 2 + 1))),
        alignment(fftwf_alignment_of(samples.get())) {}
  FftwFloats samples;
  FftwFloats spectrum;
  int alignment;  // what every array handed to the plans must share
};

RealFft::RealFft(int64_t frame) : frame_(frame) {
  if (frame < 2 || frame > kLargestFrame) {
    throw std::invalid_argument("no real FFT of " + std::to_string(frame) + " samples");
  }
  buffers_ = std::make_unique<Buffers>(frame);
  // Plans run concurrently through FFTW's new-array execute functions, which are thread-safe.
  std::lock_guard lock(fftwPlannerMutex());
  static std::map<int64_t, std::shared_ptr<const Plans>> cache;
  if (auto found = cache.find(frame); found != cache.end()) {
    plans_ = found->second;
    return;
  }
  const int n = static_cast<int>(frame);
  fftwf_plan toSpectrum = fftwf_plan_dft_r2c_1d(n, buffers_->samples.get(),
                                                asComplex(buffers_->spectrum.get()), FFTW_ESTIMATE);
  fftwf_plan toSamples =
      fftwf_plan_dft_c2r_1d(n, asComplex(buffers_->spectrum.get()), buffers_->samples.get(),
                            FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  if (!toSpectrum || !toSamples) {
    if (toSpectrum) fftwf_destroy_plan(toSpectrum);
    if (toSamples) fftwf_destroy_plan(toSamples);
    throw std::runtime_error("FFTW cannot plan a real FFT of " + std::to_string(frame) +
                             " samples");
  }
  plans_ = cache.emplace(frame, std::shared_ptr<const Plans>(new Plans{toSpectrum, toSamples}))
               .first->second;
}

RealFft::RealFft(const RealFft& other)
    : frame_(other.frame_), plans_(other.plans_), buffers_(std::make_unique<Buffers>(frame_)) {}

RealFft& RealFft::operator=(const RealFft& other) {
  if (this != &other) *this = RealFft(other);
  return *this;
}

RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;
RealFft::~RealFft() = default;

float* RealFft::samples() noexcept { return buffers_->samples.get(); }
float* RealFft::spectrum() noexcept { return buffers_->spectrum.get(); }

void RealFft::forward() noexcept {
  fftwf_execute_dft_r2c(plans_->toSpectrum, samples(), asComplex(spectrum()));
}

void RealFft::inverse() noexcept {
  // The imaginary parts of bin 0, and of bin frame/2 for an even frame, only reach the
  // imaginary output of the complex inverse: they count as zero.
  float* bins = spectrum();
  bins[1] = 0.0f;
  if (frame_ % 2 == 0) bins[frame_ + 1] = 0.0f;
  fftwf_execute_dft_c2r(plans_->toSamples, asComplex(spectrum()), samples());
}

void RealFft::forward(const float* in, float* out) noexcept {
  const size_t n = static_cast<size_t>(frame_);
  // FFTW keeps an r2c input unless told otherwise, so an aligned one is read where it lies.
  float* source = const_cast<float*>(in);
  if (fftwf_alignment_of(source) != buffers_->alignment) {
    std::copy_n(in, n, samples());
    source = samples();
  }
  if (fftwf_alignment_of(out) == buffers_->alignment) {
    fftwf_execute_dft_r2c(plans_->toSpectrum, source, asComplex(out));
  } else {
    fftwf_execute_dft_r2c(plans_->toSpectrum, source, asComplex(spectrum()));
    std::copy_n(spectrum(), 2 * static_cast<size_t>(bins()), out);
  }
}

void RealFft::inverse(const float* in, float* out) noexcept {
  // c2r destroys its input: it always runs from the work spectrum.
  std::copy_n(in, 2 * static_cast<size_t>(bins()), spectrum());
  float* bins = spectrum();
  bins[1] = 0.0f;
  if (frame_ % 2 == 0) bins[frame_ + 1] = 0.0f;
  if (fftwf_alignment_of(out) == buffers_->alignment) {
    fftwf_execute_dft_c2r(plans_->toSamples, asComplex(bins), out);
  } else {
    inverse();
    std::copy_n(samples(), static_cast<size_t>(frame_), out);
  }
}

}  // namespace platform::dsp
