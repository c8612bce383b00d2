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
      path_(std::move(path)),
      videoDurationMs_(video->durationMs()) {}

std::vector<geometry::TimeSpan> MaskContentChangeDetector::contentChanges(
    const TrackedMask& mask, const std::function<bool()>& isCancelled) {
  // Times before the video's start are clamped to it: the reference is the first frame, and
  // sampling begins at the first sample time at or after 0, on the mask's own 100 ms grid.
  const double referenceMs = std::max(mask.startTimeMs, 0.0);
  std::optional<platform::image::Bitmap> reference;
  try {
    reference = generator_.copyImage(atMs(referenceMs), ImageTimeTolerance::kExact);
  } catch (const platform::media::PlatformError&) {
    try {
      reference = referenceGenerator_.copyImage(atMs(referenceMs), ImageTimeTolerance::kAtOrAfter);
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
      const platform::image::Bitmap region =
          crop(generator_.copyImage(atMs(t), ImageTimeTolerance::kExact), mask.bounds);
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
