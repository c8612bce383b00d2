/*
 * Reads the two series the lag estimate compares: loudness levels from the whole microphone file,
 * and mouth openings from a few stretches of the camera video. The video is planned by
 * stretches(), then each stretch gets its own frame reader, and each frame goes through face
 * detection. Failures to open or measure a file become CameraSyncError, while decoding errors in
 * the frame loop pass through unchanged.
 */
#include "halvard/camera_sync/CameraDelayMeter.h"

#include <algorithm>
#include <cmath>

#include <halvard/media/AudioSampleReader.h>
#include <halvard/media/MediaError.h>
#include <halvard/media/VideoFile.h>
#include <halvard/media/VideoFrameReader.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/media/PlatformError.h>
#include <platform/vision/FaceLandmarks.h>

#include "halvard/camera_sync/CameraSyncError.h"
#include "halvard/camera_sync/LoudnessLevels.h"

namespace halvard::camera_sync {

namespace {

// Runs `body`, turning the media layer's failures into CameraSyncError.
template <class Body>
auto unreadableOnFailure(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const media::MediaError& error) {
    throw CameraSyncError::unreadable(error.description());
  } catch (const platform::media::PlatformError& error) {
    throw CameraSyncError::unreadable(error.localizedDescription());
  }
}

}  // namespace

LipSyncLag::Loudness CameraDelayMeter::readLoudness(
    const std::function<bool()>& isCancelled) const {
  LoudnessLevels levels;
  unreadableOnFailure([&] {
    media::AudioSampleReader reader{microphoneURL, kMicrophoneRate,
                                    media::AudioSampleReader::Channels::mixedToMono};
    // Samples are folded into bins as they arrive, so the recording is never held in memory. After
    // a cancelled read the levels cover just the part that was read, and the caller has to check
    // for cancellation itself.
    reader.read(isCancelled, [&](std::span<const float> samples) { levels.add(samples); });
  });
  return levels.levels();
}

// Spaces the starts evenly so that the last stretch ends with the video. For 25 s: n = 3, span =
// 15000, starts 0, 7500 and 15000, which overlap. For 100 s: n = 10 is held to 6, span = 90000,
// and the starts are 18 s apart.
CameraDelayMeter::Stretches CameraDelayMeter::stretches(double durationMs) {
  const double n = std::ceil(durationMs / kStretchMs);
  // Clamped while still a double, because converting a huge value to int would be undefined. A
  // duration of 0 still gives one stretch, of length 0.
  const int count = static_cast<int>(std::clamp(n, 1.0, static_cast<double>(kMaxStretches)));
  Stretches out;
  out.lengthMs = std::min(durationMs, kStretchMs);
  const double span = durationMs - out.lengthMs;
  for (int i = 0; i < count; ++i) {
    // With one stretch count - 1 is 0, so the test on n avoids dividing by zero.
    out.startsMs.push_back(n >= 2 ? span * i / (count - 1) : 0);
  }
  return out;
}

std::optional<double> CameraDelayMeter::mouthOpening(const media::YCbCrFrame& frame) {
  const auto detector = platform::vision::FaceLandmarkDetector::shared();
  // Only the luma plane is passed on; detection does not use colour.
  const auto faces = detector->detect({frame.luma().data(), frame.width(), frame.height()});
  if (faces.empty() || faces.front().innerLips.empty()) return std::nullopt;
  const auto& lips = faces.front().innerLips;
  // The opening is the spread of the lip points in y, so it cannot be negative.
  auto [low, high] = std::minmax_element(lips.begin(), lips.end(),
                                         [](const auto& a, const auto& b) { return a.y < b.y; });
  return high->y - low->y;
}

std::vector<LipSyncLag::MouthSample> CameraDelayMeter::readMouth(
    const std::function<bool()>& isCancelled, const std::function<void(double)>& onProgress) const {
  auto [video, width, height, durationMs] = unreadableOnFailure([&] {
    auto file = media::VideoFile::open(webcamURL);
    auto size = file->pixelSize();
    return std::make_tuple(file, size.width, size.height, file->durationMs());
  });
  if (!std::isfinite(durationMs) || durationMs < 0) {
    throw CameraSyncError::unreadable(webcamURL.string() + " has no usable duration");
  }
  // A width of 0 is let through because the scaling below divides by at least 1. A height of 0 is
  // refused, as it would give a picture without rows.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height <= 0) {
    throw CameraSyncError::unreadable(webcamURL.string() + " has no usable picture size");
  }
  // Detection looks at pictures 640 wide; the reader evens both sides.
  const double frameHeight = std::round(height * kFrameWidth / std::max(width, 1.0));
  const Stretches plan = stretches(durationMs);
  const int count = static_cast<int>(plan.startsMs.size());
  const double length = plan.lengthMs;
  std::vector<LipSyncLag::MouthSample> samples;
  for (int i = 0; i < count; ++i) {
    const double start = plan.startsMs[i];
    auto reader = unreadableOnFailure([&] {
      return std::make_unique<media::VideoFrameReader>(video, start, start + length, kFrameWidth,
                                                       frameHeight);
    });
    // One frame buffer, sized by the reader, is reused for the whole stretch.
    media::YCbCrFrame frame(reader->frameWidth(), reader->frameHeight());
    while (reader->readNextFrame(frame)) {
      // Checked once per decoded frame, before the costly detection. The reader is cancelled
      // before the exception leaves the loop.
      if (isCancelled()) {
        reader->cancel();
        throw platform::concurrency::CancellationError();
      }
      // A frame without a face adds no sample, which widens the time gap between its neighbours;
      // the estimate drops pairs that lie too far apart.
      if (auto opening = mouthOpening(frame)) samples.push_back({frame.timeMs(), *opening});
      if (onProgress) {
        // Loudness has already taken the first tenth, so the video fills 0.1 to 1. Halfway through
        // the second of three stretches: (0.5 + 1) / 3 = 0.5, reported as 0.55. A zero length
        // counts as finished instead of being divided by.
        const double within = length > 0 ? (frame.timeMs() - start) / length : 1.0;
        onProgress(std::min((within + i) / count, 1.0) * 0.9 + kLoudnessProgress);
      }
    }
  }
  // Overlapping stretches deliver times out of order: in a 25 s video the first runs to 10 s and
  // the second starts at 7.5 s. The estimate pairs neighbours and relies on sorted times.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const auto& a, const auto& b) { return a.timeMs < b.timeMs; });
  return samples;
}

}  // namespace halvard::camera_sync
