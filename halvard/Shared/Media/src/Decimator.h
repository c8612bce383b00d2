// Decimator: lowers a rate by an integer factor with a Blackman-windowed sinc low-pass filter
// of 16k + 1 taps, keeping every k-th filtered sample. Internal to the audio sample reader.
#pragma once

#include <functional>
#include <span>
#include <vector>

namespace halvard::media {

class Decimator {
 public:
  // REQUIRES: factor >= 2. Starts with 8k zeros pending, so output j stands for input j * k.
  explicit Decimator(int factor);

  static std::vector<float> makeLowPass(int factor);

  int factor() const { return factor_; }
  const std::vector<float>& taps() const { return taps_; }

  // Appends input and emits every output whose window is complete.
  void push(std::span<const float> input, const std::function<void(std::span<const float>)>& emit);
  // Appends 8k trailing zeros and emits what completes; the rest is dropped.
  void finish(const std::function<void(std::span<const float>)>& emit);

 private:
  void emitFullWindows(const std::function<void(std::span<const float>)>& emit);

  int factor_;
  std::vector<float> taps_;
  std::vector<float> pending_;
};

}  // namespace halvard::media
