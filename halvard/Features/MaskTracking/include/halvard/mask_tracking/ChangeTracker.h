// ChangeTracker: one mask's similarity scores, sample after sample, turned into the spans where
// the picture under it differed from its first frame.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <halvard/geometry/TimeSpan.h>

namespace halvard::mask_tracking {

class ChangeTracker {
 public:
  static constexpr double kSimilarityThreshold = 0.88;
  static constexpr std::size_t kSmoothingSampleCount = 3;
  static constexpr double kMaxMergedGapMs = 200;

  // Adds the score of the sample at `timeMs`: the mean of the last three scores below the
  // threshold opens a change, at or above it closes the open one.
  void add(double timeMs, double score);
  // Closes an open change at `endTimeMs` and returns the spans, nearby ones merged.
  std::vector<geometry::TimeSpan> finish(double endTimeMs);

 private:
  std::deque<double> window_;
  bool previousSimilar_ = true;
  std::optional<double> openSince_;
  std::vector<geometry::TimeSpan> spans_;
};

// Sorted by start (stable); a span starting at most kMaxMergedGapMs after the last one's end
// extends it.
std::vector<geometry::TimeSpan> mergingNearby(std::vector<geometry::TimeSpan> spans);

}  // namespace halvard::mask_tracking
