// Face covers: a followed face's track carried on along the page's measured scroll where the
// following lost it, and the steady squares that cover it, planned through the steadiest path.
#pragma once

#include <halvard/sensitive_data/FaceFinding.h>

#include <vector>

namespace halvard::sensitive_data {

// Whether the page scrolled in (fromMs, toMs]: the absolute moves add up to 0.2 px per ms.
bool isScrolling(const std::vector<ScrollStep>& steps, double fromMs, double toMs);

// The track continued after its end (lost at its end) or before its start (lost at its start)
// while the page under it scrolled, moving the face with the steps until they stop, it has moved
// its largest side or its first box leaves the frame. Boxes and flags stay as they were.
FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>& steps,
                             const geometry::Rectangle& frameRect);

// A path linear between its points (strictly increasing times) and constant outside them.
struct SteadyPoint {
  double timeMs = 0;
  double value = 0;
  friend bool operator==(const SteadyPoint&, const SteadyPoint&) = default;
};

// A path through [lows[i], highs[i]] at each time with few bends, flat wherever a flat line fits.
// Needs one time at least and bounds for each. An empty interval is taken as its middle point.
std::vector<SteadyPoint> steadiestPath(const std::vector<double>& timesMs,
                                       const std::vector<double>& lows,
                                       const std::vector<double>& highs);
// The path's value at a time (non-empty path).
double valueOf(const std::vector<SteadyPoint>& path, double timeMs);

// The face's cover squares over its path, in time order: 1.12 to 1.3 × the face's larger side,
// still or moving in straight lines wherever the face allows, moved exactly with the page's scroll.
std::vector<FaceCoverKeyframe> steadyFaceCover(const FaceTrack& track,
                                               const std::vector<ScrollStep>& steps);

}  // namespace halvard::sensitive_data
