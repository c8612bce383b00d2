/*
 * Filters a stream that arrives in blocks of any size and emits one output per factor inputs.
 * Samples wait in pending_ until a whole filter window is there, so block borders don't affect the
 * values. N inputs give ceil(N / factor) outputs in total once finish() has run.
 */
#include "Decimator.h"

#include <cmath>
#include <numbers>

namespace halvard::media {

Decimator::Decimator(int factor)
    : factor_(factor), taps_(makeLowPass(factor)), pending_(taps_.size() / 2, 0.0f) {}

std::vector<float> Decimator::makeLowPass(int factor) {
  const int n = 16 * factor;
  // The cutoff, as a fraction of the input rate, lies a little below the output's Nyquist limit of
  // 0.5 / factor.
  const double fc = 0.45 / factor;
  const double pi = std::numbers::pi;
  std::vector<double> raw(static_cast<size_t>(n) + 1);
  double sum = 0;
  for (int i = 0; i <= n; ++i) {
    double x = i - n / 2.0;
    double sinc = x == 0 ? 2 * fc : std::sin(2 * pi * fc * x) / (pi * x);
    double window = 0.42 - 0.5 * std::cos(2 * pi * i / n) + 0.08 * std::cos(4 * pi * i / n);
    raw[static_cast<size_t>(i)] = window * sinc;
    sum += raw[static_cast<size_t>(i)];
  }
  std::vector<float> taps(raw.size());
  // Dividing by the sum makes the taps add up to 1, so a constant signal keeps its level.
  for (size_t i = 0; i < raw.size(); ++i) taps[i] = static_cast<float>(raw[i] / sum);
  return taps;
}

void Decimator::push(std::span<const float> input,
                     const std::function<void(std::span<const float>)>& emit) {
  pending_.insert(pending_.end(), input.begin(), input.end());
  emitFullWindows(emit);
}

void Decimator::finish(const std::function<void(std::span<const float>)>& emit) {
  pending_.insert(pending_.end(), taps_.size() / 2, 0.0f);
  emitFullWindows(emit);
  // The leading zeros are not put back, so the object is spent after this.
  pending_.clear();
}

void Decimator::emitFullWindows(const std::function<void(std::span<const float>)>& emit) {
  const size_t t = taps_.size();
  const size_t b = pending_.size();
  if (b < t) return;
  const size_t k = static_cast<size_t>(factor_);
  // With 33 taps, factor 2 and 40 samples pending, 7 / 2 + 1 = 4 windows fit, starting at 0, 2, 4
  // and 6. The erase below then drops 8 samples and keeps 32 for the next call.
  const size_t count = (b - t) / k + 1;
  std::vector<float> out(count);
  for (size_t j = 0; j < count; ++j) {
    const float* in = pending_.data() + j * k;
    float acc = 0;
    for (size_t p = 0; p < t; ++p) acc += in[p] * taps_[p];
    out[j] = acc;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * k));
  emit(out);
}

}  // namespace halvard::media
