/*
 * Finds the camera's lag by trying 121 shifts and correlating mouth changes with loudness changes
 * at each. Consecutive mouth samples are paired once, and each shift then looks up the loudness at
 * both ends of every pair. The highest correlation gives the peak, its distance from the median
 * gives the prominence, and the middle of the range around the peak gives the delay.
 */
#include "halvard/camera_sync/LipSyncLag.h"

#include <algorithm>
#include <cmath>

namespace halvard::camera_sync {

namespace {

// The level interpolated at time `ms`, or none outside the series.
std::optional<double> levelAt(const LipSyncLag::Loudness& loudness, double ms) {
  // Position in units of levels: with the default 15 ms start and 5 ms step, 27 ms gives p = 2.4,
  // which mixes levels 2 and 3 as 0.6 and 0.4.
  const double p = (ms - loudness.firstMs) / loudness.stepMs;
  if (!std::isfinite(p)) return std::nullopt;
  const double i = std::floor(p);
  // Both neighbours must exist, so a time exactly on the last level also gives none, as does an
  // empty series. The test precedes the cast, since a negative value cannot be converted to
  // size_t.
  if (i < 0 || i + 1 >= static_cast<double>(loudness.levels.size())) return std::nullopt;
  const size_t k = static_cast<size_t>(i);
  const double f = p - i;
  return (1 - f) * loudness.levels[k] + f * loudness.levels[k + 1];
}

}  // namespace

double LipSyncLag::correlation(const std::vector<std::pair<MouthSample, MouthSample>>& pairs,
                               const Loudness& loudness, double lagMs) {
  std::vector<double> xs, ys;
  xs.reserve(pairs.size());
  ys.reserve(pairs.size());
  for (const auto& [a, b] : pairs) {
    // A late picture belongs to earlier sound, so the lag is subtracted: at 110 ms the frame
    // stamped 1000 is compared with the level at 890.
    auto la = levelAt(loudness, a.timeMs - lagMs);
    if (!la) continue;
    auto lb = levelAt(loudness, b.timeMs - lagMs);
    if (!lb) continue;
    xs.push_back(b.opening - a.opening);
    ys.push_back(*lb - *la);
  }
  const size_t m = xs.size();
  if (m < 2) return 0;
  double mx = 0, my = 0;
  for (size_t i = 0; i < m; ++i) {
    mx += xs[i];
    my += ys[i];
  }
  mx /= static_cast<double>(m);
  my /= static_cast<double>(m);
  double sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < m; ++i) {
    const double dx = xs[i] - mx, dy = ys[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Written as a negation so that a NaN sum also returns 0 and does not reach the division.
  if (!(sxx > 0) || !(syy > 0)) return 0;
  return sxy / std::sqrt(syy * sxx);
}

std::optional<LipSyncLag::Estimate> LipSyncLag::estimate(const std::vector<MouthSample>& mouth,
                                                         const Loudness& loudness) {
  std::vector<std::pair<MouthSample, MouthSample>> pairs;
  for (size_t i = 0; i + 1 < mouth.size(); ++i) {
    // A NaN gap fails the comparison and drops the pair.
    if (mouth[i + 1].timeMs - mouth[i].timeMs <= kMaxPairGapMs) {
      pairs.emplace_back(mouth[i], mouth[i + 1]);
    }
  }
  if (static_cast<int64_t>(pairs.size()) < kMinPairs) return std::nullopt;
  auto lag = [](int i) { return kFirstLagMs + i * kLagStepMs; };
  std::vector<double> c(kLagCount);
  for (int i = 0; i < kLagCount; ++i) c[i] = correlation(pairs, loudness, lag(i));
  int best = 0;
  for (int i = 1; i < kLagCount; ++i) {
    // The strict comparison keeps the smallest lag when several tie.
    if (c[i] > c[best]) best = i;
  }
  const double peak = c[best];
  std::vector<double> sorted = c;
  std::sort(sorted.begin(), sorted.end());
  // The count is odd, so index 60 is the true middle of the 121 values.
  const double median = sorted[sorted.size() / 2];
  const double half = 0.5 * peak;
  // Widens from the peak over adjacent lags that reach half its height and reports their midpoint,
  // which steadies a flat or lopsided peak: a range of 90 to 140 ms gives 115 even if the best lag
  // is 100. If every correlation is 0 the range covers all lags and the midpoint is 50, but
  // CameraDelayMeasurement::from drops that delay.
  int left = best, right = best;
  while (left > 0 && c[left - 1] >= half) --left;
  while (right + 1 < kLagCount && c[right + 1] >= half) ++right;
  return Estimate{(lag(left) + lag(right)) * 0.5, peak, peak - median,
                  static_cast<int64_t>(pairs.size())};
}

}  // namespace halvard::camera_sync
