// Spectrum: a half spectrum, the real and imaginary parts of bins 0 to frame/2.
#pragma once

#include <cstdint>
#include <vector>

namespace audio_chain {

struct Spectrum {
  std::vector<float> real;
  std::vector<float> imaginary;  // as long as real

  Spectrum() = default;
  explicit Spectrum(int64_t bins)
      : real(static_cast<size_t>(bins), 0.0f), imaginary(static_cast<size_t>(bins), 0.0f) {}

  int64_t count() const noexcept { return static_cast<int64_t>(real.size()); }
  // re² + im² of one bin. REQUIRES: bin < count().
  float power(int64_t bin) const noexcept {
    float re = real[static_cast<size_t>(bin)];
    float im = imaginary[static_cast<size_t>(bin)];
    return re * re + im * im;
  }
};

}  // namespace audio_chain
