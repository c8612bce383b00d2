// Waveform: a take's samples as levels 0...1 against the 95th percentile of its per-second
// peaks, so that one click does not flatten a quiet take.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace halvard::media_files {

struct Waveform {
  Waveform() = delete;
  // The kept (non-zero) per-second peaks' value at min(n - 1, floor(0.95 n)) in ascending
  // order; none without a sounding second.
  static std::optional<float> normalizingPeak(std::span<const float> samples,
                                              double samplesPerSecond);
  // min(|sample| / peak, 1) for each sample; the samples as they are without a peak.
  static std::vector<float> normalized(std::vector<float> samples, double samplesPerSecond);
};

}  // namespace halvard::media_files
