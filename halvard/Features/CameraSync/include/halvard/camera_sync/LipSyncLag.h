// LipSyncLag: the lag between a camera's picture and a microphone's sound at which the mouth's
// frame-to-frame changes best follow the loudness changes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace halvard::camera_sync {

// Pure computation without state; safe from any thread.
struct LipSyncLag {
  LipSyncLag() = delete;

  struct MouthSample {
    double timeMs = 0;   // the frame's presentation time on the camera file's clock
    double opening = 0;  // the inner lips' vertical extent in face-box heights
  };

  // Natural-log RMS levels; level k belongs to firstMs + k x stepMs on the microphone's clock.
  struct Loudness {
    std::vector<double> levels;
    double stepMs = 5;
    double firstMs = 15;
  };

  struct Estimate {
    double delayMs = 0;  // positive: the picture comes after the sound
    double correlation = 0;
    double prominence = 0;
    int64_t sampleCount = 0;
  };

  static constexpr double kFirstLagMs = -250;
  static constexpr double kLagStepMs = 5;
  static constexpr int kLagCount = 121;  // -250 ms ... +350 ms
  static constexpr double kMaxPairGapMs = 120;
  static constexpr int64_t kMinPairs = 50;

  // `mouth` sorted by time. None when fewer than kMinPairs consecutive pairs lie within
  // kMaxPairGapMs of each other.
  static std::optional<Estimate> estimate(const std::vector<MouthSample>& mouth,
                                          const Loudness& loudness);
  // The Pearson correlation of mouth changes and loudness changes at one lag (0 when fewer
  // than two pairs fall inside the loudness series or either series has no variation).
  static double correlation(const std::vector<std::pair<MouthSample, MouthSample>>& pairs,
                            const Loudness& loudness, double lagMs);
};

}  // namespace halvard::camera_sync
