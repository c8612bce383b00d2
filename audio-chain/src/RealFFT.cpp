/*
 * Wraps the platform's real transform with size checks and keeps real and imaginary parts in
 * separate arrays. Construction goes through plannedFft and acceptedFrame, so an unusable size
 * surfaces as noFFT. Afterwards forward and inverse both copy into the transform's own buffers,
 * run it and copy the result out, so one object cannot serve two calls at once.
 */
#include <audio_chain/RealFFT.h>

#include <algorithm>
#include <stdexcept>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
namespace {

int64_t acceptedFrame(int64_t frame) {
  if (!RealFFT::isSupportedFrame(frame) || frame > platform::dsp::RealFft::kLargestFrame) {
    throw AudioChainError::noFFT(frame);
  }
  return frame;
}

platform::dsp::RealFft plannedFft(int64_t frame) {
  try {
    return platform::dsp::RealFft(acceptedFrame(frame));
  } catch (const std::runtime_error&) {
    throw AudioChainError::noFFT(frame);
  }
}

}  // namespace

bool RealFFT::isSupportedFrame(int64_t frame) noexcept {
  // Zero has to leave here, since halving it would never end the loop below. Sizes that pass are
  // 1, 3, 5 or 15 times a power of two of at least 8: 1920 = 128 · 15 is fine, 12 = 4 · 3 has too
  // few twos, and 1000 = 8 · 125 leaves 125.
  if (frame < 8) return false;
  int twos = 0;
  while (frame % 2 == 0) {
    frame /= 2;
    ++twos;
  }
  return twos >= 3 && (frame == 1 || frame == 3 || frame == 5 || frame == 15);
}

RealFFT::RealFFT(int64_t frame) : fft_(plannedFft(frame)) {}

void RealFFT::forward(std::span<const float> samples, Spectrum& into) {
  if (static_cast<int64_t>(samples.size()) != frame()) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(samples.size()), frame());
  }
  std::copy(samples.begin(), samples.end(), fft_.samples());
  fft_.forward();
  const size_t n = static_cast<size_t>(bins());
  into.real.resize(n);
  into.imaginary.resize(n);
  const float* bins = fft_.spectrum();
  for (size_t k = 0; k < n; ++k) {
    into.real[k] = bins[2 * k];
    into.imaginary[k] = bins[2 * k + 1];
  }
}

void RealFFT::inverse(const Spectrum& spectrum, std::span<float> into) {
  const int64_t half = frame() / 2;
  // Checked before the transform's buffer is overwritten. Surplus bins are tolerated and ignored,
  // but the sample count must match exactly.
  if (spectrum.count() < bins() || static_cast<int64_t>(spectrum.imaginary.size()) < half) {
    throw AudioChainError::wrongBinCount(spectrum.count(), bins());
  }
  if (static_cast<int64_t>(into.size()) != frame()) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(into.size()), frame());
  }
  // The imaginary parts of bins 0 and frame/2 count as zero (the transform sets them so); the
  // spectrum may stop short of the last one.
  float* bins = fft_.spectrum();
  for (int64_t k = 0; k <= half; ++k) {
    bins[2 * k] = spectrum.real[static_cast<size_t>(k)];
    bins[2 * k + 1] = k == half ? 0.0f : spectrum.imaginary[static_cast<size_t>(k)];
  }
  fft_.inverse();
  std::copy(fft_.samples(), fft_.samples() + frame(), into.begin());
}

}  // namespace audio_chain
