// HoverDetector: whether the pointer's motion just made something under it change in a frame of
// a screen video, as a menu item or a button does when it takes a hover highlight.
#pragma once

#include <array>
#include <deque>
#include <optional>

#include <halvard/geometry/Point.h>
#include <halvard/media/YCbCrFrame.h>

#include "halvard/cursor_analysis/CursorPath.h"

namespace halvard::cursor_analysis {

// Pure functions of what is handed in.
class HoverDetector {
 public:
  struct Settings {
    double probeRadiusPt = 8;
    double referenceLagMs = 120;
    double settledForMs = 150;
    int pixelChangeThreshold = 10;
    double coherenceTolerance01 = 0.35;
    int minimumCoherenceTolerance = 6;
    double minimumChangedFraction = 0.4;
    double minimumCoherentFraction = 0.3;
    int minimumSurroundingQuarters = 3;
    double minimumQuarterCoherentFraction = 0.15;
    double maximumSettledChangedFraction = 0.08;
    double scrollProbeRadiusPt = 24;
    double maximumScrollPt = 32;
    double scrollExplainedResidual01 = 0.5;
    double minimumMovementPt = 3;
    double movementWindowMs = 150;
    double clickExclusionBeforeMs = 300;
    double clickExclusionAfterMs = 80;
  };

  struct Change {
    double timeMs = 0;
    geometry::Point positionPx;
    double changedFraction = 0;
  };

  struct ProbeComparison {
    // Above-left, above-right, below-left, below-right of the pointer (its own row and column
    // belong to the lower and right quarters).
    std::array<double, 4> quarterCoherentFractions{};
    double changedFraction = 0;
    double coherentFraction = 0;
  };

  using History = std::deque<const media::YCbCrFrame*>;

  HoverDetector();
  explicit HoverDetector(Settings settings) : settings_(settings) {}
  const Settings& settings() const { return settings_; }

  // `history` holds the earlier frames, oldest first.
  std::optional<Change> change(const media::YCbCrFrame& frame, const History& history,
                               geometry::Point cursorPx, double pixelsPerPoint,
                               const CursorPath& path) const;
  ProbeComparison compare(const media::YCbCrFrame& a, const media::YCbCrFrame& b,
                          geometry::Point aroundPx, double pixelsPerPoint) const;
  bool isExplainedByScrolling(const media::YCbCrFrame& a, const media::YCbCrFrame& b,
                              geometry::Point aroundPx, double pixelsPerPoint) const;

 private:
  Settings settings_;
};

}  // namespace halvard::cursor_analysis
