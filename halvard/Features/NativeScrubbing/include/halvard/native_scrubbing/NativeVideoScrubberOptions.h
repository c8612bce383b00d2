// NativeVideoScrubberOptions: a scrubber's surface format, frame processor and the counts and
// times that bound its cache and its decoding; derived from the application's two counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <halvard/native_scrubbing/FrameProcessing.h>
#include <halvard/surfaces/SharedSurface.h>

namespace halvard::native_scrubbing {

struct NativeVideoScrubberOptions {
  static constexpr std::int64_t kDefaultCacheFrameCount = 36;
  static constexpr std::int64_t kMinCacheFrameCount = 8;
  static constexpr std::int64_t kDefaultPrefetchAheadFrameCount = 6;
  // Caps of the application's counts: a cache whose frames are all protected grows past its
  // count, so without them one argument could hold a whole long video in memory.
  static constexpr std::int64_t kMaxCacheFrameCount = 512;
  static constexpr std::int64_t kMaxPrefetchAheadFrameCount = 256;
  // The cache holds at least the prefetch plus this many when a prefetch is asked for.
  static constexpr std::int64_t kPrefetchCacheMargin = 14;

  // None: BGRA for full-range video, NV12 otherwise.
  std::optional<surfaces::SharedSurface::Format> format;
  std::shared_ptr<FrameProcessing> processor;
  std::int64_t cacheFrameCount = kDefaultCacheFrameCount;
  std::int64_t prefetchAheadFrameCount = kDefaultPrefetchAheadFrameCount;
  std::int64_t protectedFrameCount = 3;
  double movingIntervalSeconds = 0.06;
  std::int64_t forwardReachFrameCount = 90;
  bool readsSamplesAsOnMacOS12 = false;

  // The counts the application asks for, raised to their floors and held under their caps:
  // cache at least 8 (36 when absent), prefetch at least 0 (6 when absent), and a given
  // prefetch raises the cache to prefetch + 14.
  static NativeVideoScrubberOptions fromCounts(std::optional<std::int64_t> cacheFrameCount,
                                               std::optional<std::int64_t> prefetchAheadFrameCount);
};

}  // namespace halvard::native_scrubbing
