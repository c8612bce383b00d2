/*
 * Streams samples into bins of summed squares, then slides a window over the bins to produce log
 * loudness. The unfinished bin is carried between calls to add, so the sizes of the incoming
 * chunks do not affect the result.
 */
#include "halvard/camera_sync/LoudnessLevels.h"

#include <cmath>

namespace halvard::camera_sync {

void LoudnessLevels::add(std::span<const float> samples) {
  for (float s : samples) {
    const float square = s * s;
    binSum_ += static_cast<double>(square);
    if (++inBin_ == kBinSamples) {
      bins_.push_back(binSum_);
      binSum_ = 0;
      inBin_ = 0;
    }
  }
}

LipSyncLag::Loudness LoudnessLevels::levels() const {
  LipSyncLag::Loudness out;
  const size_t n = bins_.size();
  if (n < static_cast<size_t>(kWindowBins)) return out;
  constexpr double kWindowSamples = kBinSamples * kWindowBins;
  double sum = 0;
  for (int i = 0; i < kWindowBins; ++i) sum += bins_[i];
  out.levels.reserve(n - kWindowBins + 1);
  for (size_t k = 0; k + kWindowBins <= n; ++k) {
    out.levels.push_back(std::log(std::sqrt(std::max(sum, 0.0) / kWindowSamples) + kFloor));
    // Updates the sum in constant time per window; the guard stops it reading past the last bin.
    if (k + kWindowBins < n) sum = sum + bins_[k + kWindowBins] - bins_[k];
  }
  return out;
}

}  // namespace halvard::camera_sync
