/*
 * Reduces a sample stream to one RMS level per window, then finds the runs of quiet windows. The
 * partial sum and count survive from one block to the next, so block sizes do not affect where
 * windows end. Flush the last window after the final block and before the levels go to quietRuns.
 */
#include "halvard/silence/WindowLevels.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "halvard/silence/SilenceError.h"

namespace halvard::silence {

namespace {

std::int64_t timeOfWindow(std::int64_t index, std::int64_t windowSizeMs) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(index, windowSizeMs, &ms)) {
    throw SilenceError::invalidOption("windowSizeMs is too large for the file's length");
  }
  return ms;
}

}  // namespace

void WindowLevels::add(std::span<const float> samples) {
  for (float sample : samples) {
    const double value = sample;
    sumOfSquares += value * value;
    if (++samplesInWindow == samplesPerWindow) {
      levels.push_back(std::sqrt(sumOfSquares / static_cast<double>(samplesPerWindow)));
      sumOfSquares = 0;
      samplesInWindow = 0;
    }
  }
}

void WindowLevels::finish() {
  // Nothing is pending when the stream ended on a window boundary or held no samples. Returning
  // here avoids a division by zero and makes a second call harmless.
  if (samplesInWindow == 0) return;
  levels.push_back(std::sqrt(sumOfSquares / static_cast<double>(samplesInWindow)));
  sumOfSquares = 0;
  samplesInWindow = 0;
}

std::vector<SilenceChunk> quietRuns(const std::vector<double>& levels, double thresholdRatio01,
                                    std::int64_t minSilenceDurationMs, std::int64_t windowSizeMs) {
  std::vector<SilenceChunk> chunks;
  if (levels.empty()) return chunks;
  // The end of the last window must be a time too.
  timeOfWindow(static_cast<std::int64_t>(levels.size()), windowSizeMs);
  // Levels 0.2, 1, 0.1, 0.3 at ratio 0.5 give 0.5. An all-zero file gives 0, and as no level is
  // strictly under it, no runs.
  const double threshold = thresholdRatio01 * *std::max_element(levels.begin(), levels.end());
  std::optional<std::int64_t> runStart;
  std::int64_t runCount = 0;
  double runSum = 0;
  // Needs an open run; endMs is the start of the first window after it.
  auto close = [&](std::int64_t endMs) {
    if (endMs - *runStart >= minSilenceDurationMs) {
      chunks.push_back(
          {*runStart, endMs, runSum / static_cast<double>(runCount), endMs - *runStart});
    }
    runStart.reset();
    runCount = 0;
    runSum = 0;
  };
  const auto count = static_cast<std::int64_t>(levels.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const double level = levels[static_cast<std::size_t>(i)];
    if (level < threshold) {
      // Cannot overflow, since the larger product for the end of the last window was checked
      // above.
      if (!runStart) runStart = i * windowSizeMs;
      ++runCount;
      runSum += level;
      // A run that reaches the last window has no loud window after it to close it.
      if (i == count - 1) close(count * windowSizeMs);
    } else if (runStart) {
      close(i * windowSizeMs);
    }
  }
  return chunks;
}

}  // namespace halvard::silence
