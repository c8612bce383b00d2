// MaskContentChangeDetector: for one video, when the picture under a mask stops looking as it
// did at the mask's start, sampled every 100 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvard/geometry/TimeSpan.h>
#include <halvard/media/VideoFile.h>
#include <platform/media/AssetImageGenerator.h>

#include "halvard/mask_tracking/TrackedMask.h"

namespace halvard::mask_tracking {

// Made once per call and used for every mask, on one thread. Each sampled frame is decoded once
// per call while it stays among the frames kept (a bounded number of bytes): masks over the
// same stretch of video share their frames instead of each seeking and decoding them again.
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
  // The frame showing at `timeMs`, as the exact generator gives it (its PlatformError when
  // there is none).
  std::shared_ptr<const platform::image::Bitmap> frameAt(double timeMs);

  struct KeptFrame {
    std::shared_ptr<const platform::image::Bitmap> image;
    std::uint64_t lastUse = 0;
  };
  static constexpr std::size_t kKeptFrameBytes = std::size_t(256) << 20;

  platform::media::AssetImageGenerator generator_;           // exactly at the time
  platform::media::AssetImageGenerator referenceGenerator_;  // at or after it
  std::shared_ptr<media::VideoFile> video_;
  std::string path_;
  double videoDurationMs_;
  // The frames' start times, read on the first sample; empty when they cannot be read (then no
  // frame is kept).
  std::optional<std::vector<platform::media::MediaTime>> frameTimes_;
  std::map<std::size_t, KeptFrame> keptFrames_;  // by position in frameTimes_
  std::size_t keptBytes_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace halvard::mask_tracking
