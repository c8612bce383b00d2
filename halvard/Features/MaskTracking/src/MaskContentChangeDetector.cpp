#include "halvard/mask_tracking/MaskContentChangeDetector.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <native_bridge/NativeBridgeLog.h>
#include <platform/media/PlatformError.h>

#include "halvard/mask_tracking/ChangeTracker.h"
#include "halvard/mask_tracking/MaskTrackingError.h"
#include "halvard/mask_tracking/RegionComparison.h"

namespace halvard::mask_tracking {

namespace {

using platform::media::ImageTimeTolerance;
using platform::media::MediaTime;

MediaTime atMs(double ms) { return MediaTime::fromSeconds(ms / 1000.0, 1000); }

}  // namespace

MaskContentChangeDetector::MaskContentChangeDetector(const std::shared_ptr<media::VideoFile>& video,
                                                     std::string path)
    : generator_(video->makeAsset()),
      referenceGenerator_(video->makeAsset()),
      video_(video),
      path_(std::move(path)),
      videoDurationMs_(video->durationMs()) {}

std::shared_ptr<const platform::image::Bitmap> MaskContentChangeDetector::frameAt(double timeMs) {
  const MediaTime time = atMs(timeMs);
  if (!frameTimes_) {
    try {
      frameTimes_ = video_->readFrameTimes();
    } catch (const std::exception&) {
      frameTimes_.emplace();
    }
  }
  // The frame showing at the time is the last one starting at or before it; before the first,
  // or with no times, the generator answers alone.
  const auto after = std::upper_bound(frameTimes_->begin(), frameTimes_->end(), time);
  if (after == frameTimes_->begin()) {
    return std::make_shared<const platform::image::Bitmap>(
        generator_.copyImage(time, ImageTimeTolerance::kExact));
  }
  const auto index = static_cast<std::size_t>(after - frameTimes_->begin() - 1);
  if (auto kept = keptFrames_.find(index); kept != keptFrames_.end()) {
    kept->second.lastUse = ++uses_;
    return kept->second.image;
  }
  auto image = std::make_shared<const platform::image::Bitmap>(
      generator_.copyImage(time, ImageTimeTolerance::kExact));
  keptBytes_ += image->pixels.size();
  keptFrames_[index] = KeptFrame{image, ++uses_};
  while (keptBytes_ > kKeptFrameBytes && keptFrames_.size() > 1) {
    auto oldest = std::min_element(
        keptFrames_.begin(), keptFrames_.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    keptBytes_ -= oldest->second.image->pixels.size();
    keptFrames_.erase(oldest);
  }
  return image;
}

std::vector<geometry::TimeSpan> MaskContentChangeDetector::contentChanges(
    const TrackedMask& mask, const std::function<bool()>& isCancelled) {
  // Times before the video's start are clamped to it: the reference is the first frame, and
  // sampling begins at the first sample time at or after 0, on the mask's own 100 ms grid.
  const double referenceMs = std::max(mask.startTimeMs, 0.0);
  std::shared_ptr<const platform::image::Bitmap> reference;
  try {
    reference = frameAt(referenceMs);
  } catch (const platform::media::PlatformError&) {
    try {
      reference = std::make_shared<const platform::image::Bitmap>(
          referenceGenerator_.copyImage(atMs(referenceMs), ImageTimeTolerance::kAtOrAfter));
    } catch (const platform::media::PlatformError&) {
      throw MaskTrackingError::noReferenceFrame(path_, mask.startTimeMs);
    }
  }
  const platform::image::Bitmap referenceRegion = crop(*reference, mask.bounds);
  reference.reset();
  const Histogram referenceHistogram = histogram(referenceRegion);
  ChangeTracker tracker;
  // Sample k lies at start + k x 100, counted rather than summed, so that a time too large for
  // 100 ms to move it cannot hold the loop.
  const double firstSample =
      mask.startTimeMs < 0 ? std::ceil(-mask.startTimeMs / kSamplingIntervalMs) : 1;
  for (double k = std::max(firstSample, 1.0);; ++k) {
    const double t = mask.startTimeMs + k * kSamplingIntervalMs;
    if (!(t < mask.endTimeMs) || t <= mask.startTimeMs) break;
    // No frame shows past the video's end: every later sample would be skipped.
    if (std::isfinite(videoDurationMs_) && t >= videoDurationMs_) break;
    if (isCancelled()) break;
    double score = 0;
    try {
      const platform::image::Bitmap region = crop(*frameAt(t), mask.bounds);
      score = 0.6 * structuralSimilarity(referenceRegion, region) +
              0.4 * histogramIntersection(referenceHistogram, histogram(region));
    } catch (const platform::media::PlatformError& error) {
      native_bridge::NativeBridgeLog::error("Mask tracking skipped the frame at " +
                                            millisecondsText(t) + " ms of " + path_ + ": " +
                                            error.localizedDescription());
      continue;
    }
    tracker.add(t, score);
  }
  return tracker.finish(mask.endTimeMs);
}

}  // namespace halvard::mask_tracking
