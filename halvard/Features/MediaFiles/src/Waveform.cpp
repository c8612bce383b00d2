/*
 * Finds a take's loudness reference from the peaks of its seconds and scales the samples against
 * it in place.
 */
#include "halvard/media_files/Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace halvard::media_files {

std::optional<float> Waveform::normalizingPeak(std::span<const float> samples,
                                               double samplesPerSecond) {
  // One second of samples; a rate beyond the take makes the whole take one span.
  const double whole = std::max(1.0, std::trunc(samplesPerSecond));
  // Compared as doubles first, since casting a rate too large for size_t would be undefined.
  const std::size_t span = whole >= static_cast<double>(samples.size())
                               ? std::max<std::size_t>(1, samples.size())
                               : static_cast<std::size_t>(whole);
  std::vector<float> peaks;
  for (std::size_t start = 0; start < samples.size(); start += span) {
    const std::size_t end = std::min(samples.size(), start + span);
    float peak = 0;
    for (std::size_t i = start; i < end; ++i) peak = std::max(peak, std::abs(samples[i]));
    if (peak > 0) peaks.push_back(peak);
  }
  if (peaks.empty()) return std::nullopt;
  std::sort(peaks.begin(), peaks.end());
  const std::size_t n = peaks.size();
  // For 20 peaks this is index 19, the loudest; for 21 it is still 19, now the second-loudest.
  const auto at = static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95));
  return peaks[std::min(n - 1, at)];
}

std::vector<float> Waveform::normalized(std::vector<float> samples, double samplesPerSecond) {
  const auto peak = normalizingPeak(samples, samplesPerSecond);
  // A found peak is above zero, so the division below is defined.
  if (!peak) return samples;
  for (float& sample : samples) sample = std::min(std::abs(sample) / *peak, 1.0f);
  return samples;
}

}  // namespace halvard::media_files
