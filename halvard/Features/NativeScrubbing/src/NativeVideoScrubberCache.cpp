// The scrubber's frame cache: landing, the processing thread, insertion with surface keys,
// eviction, quarantine and retirement, and the presence tests of the decode loop.
#include <halvard/native_scrubbing/NativeVideoScrubber.h>
#include <halvard/surfaces/SharedSurfaceError.h>
#include <platform/surface/SurfaceError.h>

#include <chrono>
#include <set>

namespace halvard::native_scrubbing {

using surfaces::SharedSurface;

namespace {
// An idle runProcessing wakes after this long to look at processingStopped_ again, even when
// nothing has notified it.
constexpr auto kProcessingIdleWait = std::chrono::milliseconds(50);
}

std::uint64_t NativeVideoScrubber::uptimeNs() const { return clock_(); }

// Quarantine entries are stamped and aged through this one clock, so a test can expire them
// without waiting. No lock covers the assignment, so it belongs before any other thread uses the
// scrubber.
void NativeVideoScrubber::setUptimeClockForTesting(std::function<std::uint64_t()> clock) {
  clock_ = std::move(clock);
}

// No demand yet counts as frame 0. The lock is released on return, so the value may be out of date
// by the time it is used. Callers here already hold processingLock_, which puts
// protectedDemandLock_ after it in the lock order.
std::int64_t NativeVideoScrubber::demandOrZero() const {
  std::lock_guard lock(protectedDemandLock_);
  return protectedDemand_.value_or(0);
}

// A frame counts as present from the moment it is queued, through processing, until it leaves the
// cache. The caller holds both cacheLock_ and processingLock_, taken in that order; with one of
// them missing, a frame moving between the stages could be seen in none.
bool NativeVideoScrubber::isPresentLocked(std::int64_t frame) const {
  return cache_.count(frame) != 0 || converting_.count(frame) != 0 || pending_.count(frame) != 0 ||
         processingFrameIndex_ == frame;
}

bool NativeVideoScrubber::isCached(std::int64_t frame) const {
  std::lock_guard cacheGuard(cacheLock_);
  std::lock_guard processingGuard(processingLock_);
  return isPresentLocked(frame);
}

// Looks at landed frames alone, not at queued ones. For frame 50 within 2, lower_bound(48) gives
// the first cached frame from 48 up, and the answer is true if that frame is at most 52.
bool NativeVideoScrubber::hasCachedFrame(std::int64_t within, std::int64_t frame) const {
  std::lock_guard cacheGuard(cacheLock_);
  auto it = cache_.lower_bound(frame - within);
  return it != cache_.end() && it->first <= frame + within;
}

// Both ends are included, and a range with low above high has nothing missing. The locks are held
// for the whole scan, so the answer describes a single moment.
std::optional<std::int64_t> NativeVideoScrubber::firstMissing(std::int64_t low,
                                                              std::int64_t high) const {
  std::lock_guard cacheGuard(cacheLock_);
  std::lock_guard processingGuard(processingLock_);
  for (std::int64_t f = low; f <= high; ++f) {
    if (!isPresentLocked(f)) return f;
  }
  return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> NativeVideoScrubber::cachedAndPendingCounts() const {
  std::lock_guard cacheGuard(cacheLock_);
  std::lock_guard processingGuard(processingLock_);
  return {static_cast<std::int64_t>(cache_.size()), static_cast<std::int64_t>(pending_.size())};
}

// Includes the frame being processed, which has already left pending_ and so is not in the pending
// count of cachedAndPendingCounts.
bool NativeVideoScrubber::isProcessorBusy() const {
  std::lock_guard processingGuard(processingLock_);
  return !pending_.empty() || processingFrameIndex_.has_value();
}

NativeVideoScrubber::ProcessingStats NativeVideoScrubber::processingStats() const {
  std::lock_guard lock(processingStatsLock_);
  return processingStats_;
}

// Without a processor the frame goes straight into the cache; with one it waits in pending_ for
// runProcessing. An empty buffer or a frame already cached or queued is ignored. The content hash
// is not queued, so a processed frame lands without one.
void NativeVideoScrubber::land(std::int64_t frameIndex, PixelBuffer pixelBuffer,
                               std::optional<std::uint64_t> contentHash) {
  if (!pixelBuffer) return;
  std::lock_guard cacheGuard(cacheLock_);
  if (cache_.count(frameIndex)) return;
  if (options_.processor) {
    std::lock_guard processingGuard(processingLock_);
    if (!pending_.count(frameIndex)) {
      pending_.emplace(frameIndex, std::move(pixelBuffer));
      dropFarthestPending();
      processingCondition_.notify_all();
    }
    return;
  }
  insert(frameIndex, std::move(pixelBuffer), contentHash);
}

// Needs processingLock_ held. With a limit of 3, demand 100 and frames 95, 99, 101 and 108 queued,
// 108 goes, being 8 away against 5 for frame 95. The frame that land has just added can itself be
// the one dropped.
void NativeVideoScrubber::dropFarthestPending() {
  const std::int64_t d = demandOrZero();
  while (static_cast<std::int64_t>(pending_.size()) > options_.cacheFrameCount) {
    auto farthest = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (std::abs(it->first - d) > std::abs(farthest->first - d)) farthest = it;
    }
    pending_.erase(farthest);
  }
}

void NativeVideoScrubber::runProcessing() {
  std::unique_lock lock(processingLock_);
  while (!processingStopped_) {
    if (pending_.empty()) {
      processingCondition_.wait_for(lock, kProcessingIdleWait);
      continue;
    }
    const std::int64_t d = demandOrZero();
    // Frames that demand has moved well past are not worth processing. With demand 100 and 10
    // protected frames, anything below 90 is dropped.
    std::erase_if(pending_, [&](const auto& entry) {
      return entry.first < d - options_.protectedFrameCount;
    });
    if (pending_.empty()) continue;
    auto chosen = pending_.begin();
    // A frame behind the demand costs double, so work leans forward: at demand 100, frame 103
    // weighs 3 and frame 98 weighs 4, and 103 is processed first.
    auto weight = [d](std::int64_t f) { return f >= d ? f - d : 2 * (d - f); };
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (weight(it->first) < weight(chosen->first)) chosen = it;
    }
    const std::int64_t frame = chosen->first;
    PixelBuffer buffer = std::move(chosen->second);
    pending_.erase(chosen);
    // Set under the same lock hold that took the frame out of pending_, so presence tests never
    // see it missing in between.
    processingFrameIndex_ = frame;
    // Processing runs unlocked, so landing and the presence tests can go on meanwhile. It also
    // lets cacheLock_ be taken below before processingLock_, the order used elsewhere; taking it
    // with processingLock_ still held could deadlock with land.
    lock.unlock();

    const auto started = std::chrono::steady_clock::now();
    bool processed = true;
    try {
      options_.processor->process(frame, *buffer);
    } catch (const platform::surface::SurfaceError& error) {
      processed = false;  // a surface cut short by another process: counted, as at landing
      recordSurfaceFailure(error.message());
    } catch (...) {
      processed = false;  // the frame does not land; it is missing again while it is wanted
    }
    // Failed frames add neither count nor time, so a mean made from these totals covers successful
    // runs.
    if (processed) {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      std::lock_guard statsGuard(processingStatsLock_);
      ++processingStats_.count;
      processingStats_.totalMs += ms;
    }
    {
      std::lock_guard cacheGuard(cacheLock_);
      // Insertion comes before the reset of processingFrameIndex_, with cacheLock_ held across
      // both, so a processed frame stays present throughout. After a failure the reset alone makes
      // it missing again.
      if (processed && !cache_.count(frame)) insert(frame, std::move(buffer), std::nullopt);
      std::lock_guard processingGuard(processingLock_);
      processingFrameIndex_.reset();
    }
    lock.lock();
  }
}

// Needs cacheLock_ held, and processingLock_ not held, since retireReplacedSurfaces takes it. The
// key stored on a surface lets the same surface be recognised when it returns with another frame,
// so it keeps its name. The events go out under cacheLock_ too.
void NativeVideoScrubber::insert(std::int64_t frameIndex, PixelBuffer pixelBuffer,
                                 std::optional<std::uint64_t> contentHash) {
  const platform::surface::Surface& surface = *pixelBuffer;
  // The key the surface carries, when it is still live; empty when it needs a new one.
  std::string liveKey;
  try {
    liveKey = surface.property(kSurfaceKeyProperty).value_or(std::string());
  } catch (const platform::surface::SurfaceError&) {
    liveKey.clear();
  }
  // A key that is no longer live was retired or cleared, so the surface gets a new one instead of
  // reviving the old name.
  if (!liveKey.empty() && !liveSurfaceKeys_.count(liveKey)) liveKey.clear();
  const bool isNewKey = liveKey.empty();
  std::shared_ptr<const SharedSurface> shared;
  try {
    shared = isNewKey ? SharedSurface::wrapping(surface, std::nullopt)
                      : SharedSurface::wrapping(surface, liveKey);
    // The key is written before anything is registered: if this throws, neither the cache nor
    // liveSurfaceKeys_ has changed.
    if (isNewKey) surface.setProperty(kSurfaceKeyProperty, shared->key());
  } catch (const surfaces::SharedSurfaceError&) {
    return;  // a format the renderers do not take: the frame does not land
  } catch (const platform::surface::SurfaceError& error) {
    // A surface cut short by another process (or whose properties are full): the frame does not
    // land, and says why.
    recordSurfaceFailure(error.message());
    return;
  }
  if (isNewKey) {
    // Keys of an earlier surface that had this id name nothing any more.
    const std::uint32_t id = shared->surfaceId();
    // Must run before the new key is added, as that key has the same surface id and would be
    // retired with the old ones.
    retireKeys([id](std::uint32_t surfaceId) { return surfaceId == id; });
    liveSurfaceKeys_.emplace(shared->key(), id);
  }
  // Making room first keeps the cache at its limit as long as a victim exists, and sends the
  // evicted event ahead of the landed one.
  evictIfFull();
  ++useCounter_;
  cache_[frameIndex] = CachedFrame{shared, std::move(pixelBuffer), useCounter_};
  onEvent_(Event{Event::Kind::kLanded, frameIndex, shared, contentHash, {}});
  releaseQuarantined();
  // Runs after the frame is in cache_, so its own surface counts as in use.
  retireReplacedSurfaces();
}

// Expects the cached frames in ascending order. In backward play, frames above the protected range
// are behind the movement, so the highest goes first. Next comes the frame whose removal leaves
// the smallest gap, no wider than step. With 8, 10, 12, 16, 20 cached, 20 to 30 protected and step
// 4, frame 10 goes: its neighbours 8 and 12 are 4 apart. Failing that, the lowest unprotected
// frame goes.
std::optional<std::int64_t> NativeVideoScrubber::backwardVictim(
    const std::vector<std::int64_t>& cached, std::int64_t protectedLow, std::int64_t protectedHigh,
    std::int64_t step) {
  if (cached.empty()) return std::nullopt;
  auto outside = [&](std::int64_t f) { return f < protectedLow || f > protectedHigh; };
  if (cached.back() > protectedHigh) return cached.back();
  std::optional<std::int64_t> best;
  std::int64_t bestGap = 0;
  for (std::size_t i = 1; i + 1 < cached.size(); ++i) {
    if (!outside(cached[i])) continue;
    const std::int64_t gap = cached[i + 1] - cached[i - 1];
    if (gap <= step && (!best || gap < bestGap)) {
      best = cached[i];
      bestGap = gap;
    }
  }
  if (best) return best;
  for (std::int64_t f : cached) {
    if (outside(f)) return f;
  }
  return std::nullopt;
}

// Picks the unprotected frame with the smallest use counter, or none when the whole cache is
// protected.
std::optional<std::int64_t> NativeVideoScrubber::forwardVictim(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& cached, std::int64_t protectedLow,
    std::int64_t protectedHigh) {
  std::optional<std::pair<std::int64_t, std::int64_t>> oldest;
  for (const auto& entry : cached) {
    if (entry.first >= protectedLow && entry.first <= protectedHigh) continue;
    if (!oldest || entry.second < oldest->second) oldest = entry;
  }
  if (!oldest) return std::nullopt;
  return oldest->first;
}

void NativeVideoScrubber::evictIfFull() {
  if (static_cast<std::int64_t>(cache_.size()) < options_.cacheFrameCount) return;
  std::int64_t d = 0;
  bool backward = false;
  std::int64_t stepCount = 1;
  {
    // The three values are copied under one lock hold, so demand, direction and step belong
    // together.
    std::lock_guard lock(protectedDemandLock_);
    d = protectedDemand_.value_or(0);
    backward = isMovingBackward_;
    stepCount = backwardStepFrameCount_;
  }
  const std::int64_t low = d - options_.protectedFrameCount;
  const std::int64_t high = d + options_.prefetchAheadFrameCount;
  std::optional<std::int64_t> victim;
  if (backward) {
    std::vector<std::int64_t> frames;
    frames.reserve(cache_.size());
    for (const auto& entry : cache_) frames.push_back(entry.first);
    victim = backwardVictim(frames, low, high, stepCount);
  } else {
    std::vector<std::pair<std::int64_t, std::int64_t>> uses;
    uses.reserve(cache_.size());
    for (const auto& [frame, cached] : cache_) uses.emplace_back(frame, cached.lastUse);
    victim = forwardVictim(uses, low, high);
  }
  // With every cached frame protected nothing is evicted, and the cache may grow past
  // cacheFrameCount.
  if (!victim) return;
  auto it = cache_.find(*victim);
  // The buffer moves into quarantine rather than being released, so its surface is held for a
  // while after the frame has left the cache.
  quarantine_.push_back({std::move(it->second.pixelBuffer), uptimeNs()});
  cache_.erase(it);
  onEvent_(Event{Event::Kind::kEvicted, *victim, nullptr, std::nullopt, {}});
}

// Checks the cached frames from low to high, both included, and returns true if at least one was
// removed.
bool NativeVideoScrubber::evictCutFrames(std::int64_t low, std::int64_t high) {
  bool evicted = false;
  for (auto it = cache_.lower_bound(low); it != cache_.end() && it->first <= high;) {
    try {
      it->second.pixelBuffer->checkIntact();
      ++it;
      continue;
    } catch (const platform::surface::SurfaceError& error) {
      recordSurfaceFailure(error.message());
    }
    // Its surface can show nothing any more, so it is not quarantined: it goes at once, and the
    // pool takes a new surface in its place.
    const std::int64_t frame = it->first;
    // The frame number is copied beforehand because erase invalidates the iterator; erase returns
    // the next entry, so none is skipped.
    it = cache_.erase(it);
    onEvent_(Event{Event::Kind::kEvicted, frame, nullptr, std::nullopt, {}});
    evicted = true;
  }
  return evicted;
}

// An entry exactly kQuarantineNs old still stays. If too many remain after the expired ones, the
// oldest go as well: with two entries over kQuarantineLimit and none expired, the result is 2.
std::size_t NativeVideoScrubber::quarantineDropCount(const std::vector<std::uint64_t>& evictedAtNs,
                                                     std::uint64_t nowNs) {
  // Entries are oldest first: those past their time are a prefix.
  std::size_t drop = 0;
  while (drop < evictedAtNs.size() && nowNs - evictedAtNs[drop] > kQuarantineNs) ++drop;
  if (evictedAtNs.size() - drop > kQuarantineLimit) drop = evictedAtNs.size() - kQuarantineLimit;
  return drop;
}

void NativeVideoScrubber::releaseQuarantined() {
  std::vector<std::uint64_t> times;
  times.reserve(quarantine_.size());
  for (const auto& entry : quarantine_) times.push_back(entry.evictedAtNs);
  const std::size_t drop = quarantineDropCount(times, uptimeNs());
  // A surface cut short while its frame was cached or quarantined is counted as it goes (the
  // pool lets it go for a new one).
  for (std::size_t i = 0; i < drop; ++i) {
    try {
      quarantine_[i].pixelBuffer->checkIntact();
    } catch (const platform::surface::SurfaceError& error) {
      recordSurfaceFailure(error.message());
    }
  }
  quarantine_.erase(quarantine_.begin(), quarantine_.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Replaced surfaces leave their keys behind, so a sweep runs once the live keys exceed the cache
// size plus a margin. Surfaces in the cache, in quarantine or waiting for processing keep their
// keys.
void NativeVideoScrubber::retireReplacedSurfaces() {
  if (static_cast<std::int64_t>(liveSurfaceKeys_.size()) <=
      options_.cacheFrameCount + kRetirementMargin) {
    return;
  }
  std::set<std::uint32_t> inUse;
  for (const auto& [frame, cached] : cache_) inUse.insert(cached.surface->surfaceId());
  for (const auto& entry : quarantine_) inUse.insert(entry.pixelBuffer->id());
  {
    std::lock_guard processingGuard(processingLock_);
    for (const auto& [frame, buffer] : pending_) inUse.insert(buffer->id());
  }
  retireKeys([&inUse](std::uint32_t surfaceId) { return inUse.count(surfaceId) == 0; });
}

// Keys leave liveSurfaceKeys_ before the event names them, and one event carries them all. Its
// frame index of 0 is a filler.
void NativeVideoScrubber::retireKeys(const std::function<bool(std::uint32_t)>& isRetired) {
  std::vector<std::string> retired;
  for (auto it = liveSurfaceKeys_.begin(); it != liveSurfaceKeys_.end();) {
    if (isRetired(it->second)) {
      retired.push_back(it->first);
      it = liveSurfaceKeys_.erase(it);
    } else {
      ++it;
    }
  }
  if (!retired.empty()) {
    onEvent_(Event{Event::Kind::kRetired, 0, nullptr, std::nullopt, std::move(retired)});
  }
}

// Sends an evicted event per frame but no retired event for the keys. A surface that returns later
// still carries its old key, which insert finds no longer live and replaces.
void NativeVideoScrubber::emptyCache() {
  for (const auto& [frame, cached] : cache_) {
    onEvent_(Event{Event::Kind::kEvicted, frame, nullptr, std::nullopt, {}});
  }
  cache_.clear();
  quarantine_.clear();
  liveSurfaceKeys_.clear();
}

}  // namespace halvard::native_scrubbing
