// CameraDelayMeter: reads one recording's microphone loudness and its camera's mouth openings,
// the two series of the lip-sync lag estimate.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <halvard/media/YCbCrFrame.h>

#include "halvard/camera_sync/LipSyncLag.h"

namespace halvard::camera_sync {

// Used by one thread for one call.
struct CameraDelayMeter {
  static constexpr double kMicrophoneRate = 8000;
  static constexpr double kStretchMs = 10000;
  static constexpr int kMaxStretches = 6;
  static constexpr double kFrameWidth = 640;
  static constexpr double kLoudnessProgress = 0.1;

  std::filesystem::path webcamURL;
  std::filesystem::path microphoneURL;

  // Throws CameraSyncError when the microphone cannot be read. A cancelled read returns what it
  // has.
  LipSyncLag::Loudness readLoudness(const std::function<bool()>& isCancelled) const;
  // The mouth samples of up to six 10 s stretches spread over the video, sorted by time.
  // Throws CameraSyncError when the video cannot be opened or measured (a duration that is not
  // finite, a size that is not usable), MediaError when a frame fails to decode, and
  // CancellationError.
  std::vector<LipSyncLag::MouthSample> readMouth(
      const std::function<bool()>& isCancelled,
      const std::function<void(double)>& onProgress) const;
  // The first face's inner-lip height in face-box heights; none without a face.
  static std::optional<double> mouthOpening(const media::YCbCrFrame& frame);

  // The starts of the stretches over a video of `durationMs` (finite, not negative), and the
  // length of each.
  struct Stretches {
    std::vector<double> startsMs;
    double lengthMs = 0;
  };
  static Stretches stretches(double durationMs);
};

}  // namespace halvard::camera_sync
