/*
 * Turns optional requested counts into limits within fixed bounds.
 */
#include <halvard/native_scrubbing/NativeVideoScrubberOptions.h>

#include <algorithm>

namespace halvard::native_scrubbing {

NativeVideoScrubberOptions NativeVideoScrubberOptions::fromCounts(
    std::optional<std::int64_t> cacheFrameCount,
    std::optional<std::int64_t> prefetchAheadFrameCount) {
  NativeVideoScrubberOptions options;
  options.cacheFrameCount =
      cacheFrameCount ? std::clamp(*cacheFrameCount, kMinCacheFrameCount, kMaxCacheFrameCount)
                      : kDefaultCacheFrameCount;
  // A given look-ahead raises the cache to hold those frames plus a margin, even above the
  // requested cache count, but never past the maximum. With none given, the cache count is left
  // alone.
  if (prefetchAheadFrameCount) {
    options.prefetchAheadFrameCount =
        std::clamp<std::int64_t>(*prefetchAheadFrameCount, 0, kMaxPrefetchAheadFrameCount);
    options.cacheFrameCount = std::min(
        std::max(options.cacheFrameCount, options.prefetchAheadFrameCount + kPrefetchCacheMargin),
        kMaxCacheFrameCount);
  }
  return options;
}

}  // namespace halvard::native_scrubbing
