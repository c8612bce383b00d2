// MaskContentChangeDetector: for one video, when the picture under a mask stops looking as it
// did at the mask's start, sampled every 100 ms.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <halvard/geometry/TimeSpan.h>
#include <halvard/media/VideoFile.h>
#include <platform/media/AssetImageGenerator.h>

#include "halvard/mask_tracking/TrackedMask.h"

namespace halvard::mask_tracking {

// Made once per call and used for every mask, on one thread.
class MaskContentChangeDetector {
 public:
  static constexpr double kSamplingIntervalMs = 100;

  MaskContentChangeDetector(const std::shared_ptr<media::VideoFile>& video, std::string path);

  // The merged change spans of one mask. Throws MaskTrackingError when neither generator has a
  // frame at the mask's start; a sample frame that cannot be made is logged and skipped.
  // Sampling stops at cancellation (the caller then ends the call) and at the video's end, past
  // which no frame exists.
  std::vector<geometry::TimeSpan> contentChanges(const TrackedMask& mask,
                                                 const std::function<bool()>& isCancelled);

 private:
  platform::media::AssetImageGenerator generator_;           // exactly at the time
  platform::media::AssetImageGenerator referenceGenerator_;  // at or after it
  std::string path_;
  double videoDurationMs_;
};

}  // namespace halvard::mask_tracking
