// LoudnessLevels: a microphone's samples folded into 5 ms bins as they stream, and the log
// levels of the sliding 30 ms windows over them.
#pragma once

#include <span>
#include <vector>

#include "halvard/camera_sync/LipSyncLag.h"

namespace halvard::camera_sync {

// Fed on one thread. Only the bins are kept, never the samples.
class LoudnessLevels {
 public:
  static constexpr int kBinSamples = 40;    // 5 ms at 8 kHz
  static constexpr int kWindowBins = 6;     // 30 ms
  static constexpr double kFloor = 0.0001;  // added to the RMS before the logarithm

  void add(std::span<const float> samples);
  // One level per window of six consecutive whole bins (a partial last bin is dropped), the
  // first centred at 15 ms. A running sum that drifts below zero (rounding after loud bins
  // followed by digital silence) counts as 0.
  LipSyncLag::Loudness levels() const;

  const std::vector<double>& bins() const { return bins_; }

 private:
  std::vector<double> bins_;
  double binSum_ = 0;
  int inBin_ = 0;
};

}  // namespace halvard::camera_sync
