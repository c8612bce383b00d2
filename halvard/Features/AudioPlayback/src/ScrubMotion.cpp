/*
 * Turns timestamped scrub positions into a motion estimate, and steers a playback rate towards it.
 * add() collects samples, estimate() fits a velocity to the recent ones, and step() uses that with
 * the position error.
 */
#include "halvard/audio_playback/ScrubMotion.h"

#include <algorithm>
#include <cmath>

namespace halvard::audio_playback {

// A long pause discards the old samples, so the velocity is not fitted across it.
bool ScrubMotion::add(double timeMs, double hostMs) {
  const bool afterRest = samples.empty() || hostMs - samples.back().hostMs > kRestMs;
  if (afterRest) samples.clear();
  samples.push_back({timeMs, hostMs});
  if (samples.size() > kMaxSamples) samples.erase(samples.begin());
  return afterRest;
}

double ScrubMotion::typicalGapMs() const {
  if (samples.size() < 2) return 16;
  std::vector<double> gaps;
  gaps.reserve(samples.size() - 1);
  for (size_t i = 1; i < samples.size(); ++i)
    gaps.push_back(samples[i].hostMs - samples[i - 1].hostMs);
  // The median ignores a single late sample: gaps of 8, 40 and 10 give 10.
  std::sort(gaps.begin(), gaps.end());
  return std::clamp(gaps[gaps.size() / 2], 4.0, 125.0);
}

std::optional<ScrubMotion::Estimate> ScrubMotion::estimate(double atHostMs) const {
  if (samples.empty()) return std::nullopt;
  const Sample& last = samples.back();
  const double gap = typicalGapMs();
  const double windowStart = last.hostMs - std::max(2.5 * gap, 60.0);
  double sumHost = 0, sumTime = 0;
  size_t count = 0;
  for (const auto& s : samples) {
    if (s.hostMs < windowStart) continue;
    sumHost += s.hostMs;
    sumTime += s.timeMs;
    ++count;
  }
  double velocity = 0;
  if (count >= 2) {
    const double meanHost = sumHost / double(count), meanTime = sumTime / double(count);
    double numerator = 0, denominator = 0;
    for (const auto& s : samples) {
      if (s.hostMs < windowStart) continue;
      numerator += (s.hostMs - meanHost) * (s.timeMs - meanTime);
      denominator += (s.hostMs - meanHost) * (s.hostMs - meanHost);
    }
    // Least-squares slope in timeline ms per host ms: 20 ms of timeline every 10 ms gives 2.
    // Samples sharing one host time give 0.
    velocity = denominator > 0 ? numerator / denominator : 0;
  }
  const double age = std::max(0.0, atHostMs - last.hostMs);
  const double threshold = std::max(2.5 * gap, 40.0);
  Estimate out;
  out.isMoving = age <= threshold;
  // With a gap of 16 the threshold is 40, so at age 70 the velocity has decayed by exp(-1), to
  // about 37 %.
  if (!out.isMoving) velocity *= std::exp(-(age - threshold) / 30.0);
  // Extrapolates by at most one typical gap, so the position does not run away when samples stop.
  out.timeMs = last.timeMs + std::min(gap, age) * velocity;
  out.velocity = velocity;
  return out;
}

double ScrubRate::step(double errorMs, const ScrubMotion::Estimate& motion, double elapsedMs) {
  double target = 0;
  if (motion.isMoving) {
    // Follows the motion and works off the error: 40 ms behind at velocity 1 gives 0.5 + 1 = 1.5.
    target = errorMs / 80.0 + motion.velocity;
    if (std::fabs(motion.velocity) > 0.02 &&
        std::signbit(target) != std::signbit(motion.velocity)) {
      // Overshoot is waited out and not played backwards: error -160 at velocity 1 gives -1, which
      // becomes 0.
      target = 0;
    } else {
      target = std::clamp(target, -4.0, 4.0);
    }
  }
  // Exponential smoothing by elapsed time: a 25 ms step covers about 63 % of the remaining
  // difference.
  rate += (target - rate) * (1 - std::exp(-elapsedMs / 25.0));
  return rate;
}

}  // namespace halvard::audio_playback
