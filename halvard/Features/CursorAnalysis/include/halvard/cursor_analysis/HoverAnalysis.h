// HoverAnalysis: the hover changes of one recording session: its screen video decoded over the
// stretches where the mouse moved, each frame put to the hover detector.
#pragma once

#include <functional>
#include <vector>

#include <halvard/recordings/RecordingSession.h>

#include "halvard/cursor_analysis/HoverDetector.h"

namespace halvard::cursor_analysis {

struct HoverAnalysis {
  static constexpr double kMovementJoinGapMs = 1000;
  // Decoding starts this long before a span's history.
  static constexpr double kLeadInMs = 1000;

  HoverDetector detector;
  double movementJoinGapMs = kMovementJoinGapMs;

  // Blocking. `onProgress` receives the fraction of the session's work done. Throws the
  // recording reader's and the media readers' errors, and a cancellation error once
  // `isCancelled` answers true at the start of a span or after a frame.
  std::vector<HoverDetector::Change> analyze(const recordings::RecordingSession& session,
                                             const std::function<void(double)>& onProgress,
                                             const std::function<bool()>& isCancelled) const;
};

}  // namespace halvard::cursor_analysis
