// WindowLevels: the RMS levels of consecutive windows of a sample stream, and the quiet runs
// among them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "halvard/silence/SilenceChunk.h"

namespace halvard::silence {

// Fed block by block on one thread; a window may span several blocks.
struct WindowLevels {
  explicit WindowLevels(std::int64_t samplesPerWindow) : samplesPerWindow(samplesPerWindow) {}

  std::int64_t samplesPerWindow;  // at least 1
  std::vector<double> levels;
  double sumOfSquares = 0;
  std::int64_t samplesInWindow = 0;

  void add(std::span<const float> samples);
  // Appends the level of an unfinished last window, over the samples it holds.
  void finish();
};

// The runs of windows whose level lies strictly under thresholdRatio01 x the loudest level and
// that last at least minSilenceDurationMs, window i standing for i x windowSizeMs. Throws
// SilenceError when a time does not fit 64 bits.
std::vector<SilenceChunk> quietRuns(const std::vector<double>& levels, double thresholdRatio01,
                                    std::int64_t minSilenceDurationMs, std::int64_t windowSizeMs);

}  // namespace halvard::silence
