/*
 * Turns a series of timed similarity scores into the spans during which the content differs.
 * Scores go into add in time order; finish then closes a span still open and has mergingNearby
 * join those with small gaps between them.
 */
#include "halvard/mask_tracking/ChangeTracker.h"

#include <algorithm>
#include <numeric>

namespace halvard::mask_tracking {

void ChangeTracker::add(double timeMs, double score) {
  window_.push_back(score);
  if (window_.size() > kSmoothingSampleCount) window_.pop_front();
  // Until the window is full the mean covers only the samples so far, so a single low first score
  // opens a change at once.
  const double smoothed =
      std::accumulate(window_.begin(), window_.end(), 0.0) / static_cast<double>(window_.size());
  if (smoothed < kSimilarityThreshold) {
    if (previousSimilar_) openSince_ = timeMs;
    previousSimilar_ = false;
  } else {
    if (!previousSimilar_ && openSince_) {
      spans_.emplace_back(*openSince_, timeMs);
      openSince_.reset();
    }
    previousSimilar_ = true;
  }
}

std::vector<geometry::TimeSpan> ChangeTracker::finish(double endTimeMs) {
  if (openSince_) {
    spans_.emplace_back(*openSince_, endTimeMs);
    openSince_.reset();
  }
  // The spans are moved out, so finish is called once, after the last add.
  return mergingNearby(std::move(spans_));
}

std::vector<geometry::TimeSpan> mergingNearby(std::vector<geometry::TimeSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto& a, const auto& b) { return a.startTimeMs < b.startTimeMs; });
  std::vector<geometry::TimeSpan> merged;
  for (const auto& span : spans) {
    if (!merged.empty() &&
        span.startTimeMs - merged.back().endTimeMs <= ChangeTracker::kMaxMergedGapMs) {
      merged.back().endTimeMs = span.endTimeMs;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace halvard::mask_tracking
