// The camera matting's background sweep: claims the missing chunks nearest the demanded frame,
// mattes three at once, steadies each over time, stores it and refreshes memory from it.
#include <halvard/native_scrubbing/CameraMatting.h>
#include <halvard/native_scrubbing/ChunkFlicker.h>
#include <halvard/person_matte/PersonMatteSweep.h>
#include <platform/concurrency/ThreadName.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

namespace halvard::native_scrubbing {

using person_matte::FrameRange;
using person_matte::MatteCache;

namespace {
// The pause when chunks are missing but none can be claimed. It also bounds how long a stop goes
// unnoticed in that state, to about half a second.
constexpr auto kClaimRetry = std::chrono::milliseconds(500);
// Extra frames matted on each side of a chunk, so that steadying has neighbours at its edges:
// frames 60 to 90 become 58 to 92, cut off at the ends of the video.
constexpr std::int64_t kSegmentMargin = 2;

// Gives back, when the pass ends, every claimed chunk not written.
class ClaimGuard {
 public:
  ClaimGuard(MatteCache& cache, std::vector<std::int64_t> claimed)
      : cache_(cache), unwritten_(claimed.begin(), claimed.end()) {}
  // Runs on a stop or an exception too. With chunks 4, 5 and 6 claimed and only 4 written, 5 and 6
  // are given back for another claim.
  ~ClaimGuard() {
    if (!unwritten_.empty()) cache_.release({unwritten_.begin(), unwritten_.end()});
  }
  // Call only after the write has succeeded; a chunk whose write throws must stay listed to be
  // released.
  void written(std::int64_t chunk) { unwritten_.erase(chunk); }

 private:
  MatteCache& cache_;
  std::set<std::int64_t> unwritten_;
};
}  // namespace

// Sends the first progress on the caller's thread before any work starts. An incomplete cache with
// mismatched frame counts gets no sweep and no further progress.
void CameraMatting::startSweep(std::function<std::int64_t()> demandedFrame,
                               std::function<bool()> isLiveBusy,
                               std::function<void(std::int64_t, std::int64_t)> onProgress) {
  const std::int64_t chunkCount = cache_->chunkCount();
  onProgress(static_cast<std::int64_t>(cache_->storedChunkCount()), chunkCount);
  if (canSweep_ && !cache_->isComplete()) {
    // Weak, because the cache keeps this listener: a strong pointer would make the cache own
    // itself.
    std::weak_ptr<MatteCache> weakCache = cache_;
    auto remover = cache_->addStoredListener([weakCache, onProgress, chunkCount] {
      if (auto cache = weakCache.lock()) {
        onProgress(static_cast<std::int64_t>(cache->storedChunkCount()), chunkCount);
      }
    });
    {
      std::lock_guard guard(listenerLock_);
      removeStoredListener_ = std::move(remover);
    }
    // When live frames wait for stored chunks the sweep must not yield to them: the processor
    // would be busy waiting for the sweep while the sweep waited for the processor.
    std::function<bool()> shouldYield =
        waitsForStoredMattes_ ? std::function<bool()>([] { return false; }) : isLiveBusy;
    // The thread is detached, so `self` keeps the matting and its members alive until the sweep
    // returns.
    std::thread([self = shared_from_this(), demandedFrame = std::move(demandedFrame),
                 shouldYield = std::move(shouldYield)] {
      platform::concurrency::setCurrentThreadName("camera-matting.sweep");
      try {
        self->runSweep(demandedFrame, shouldYield);
      } catch (const std::exception& error) {
        // An error after a stop is ignored. Otherwise the flag lets matte() give up waiting and
        // compute frames itself.
        if (!self->stopFlag_.isSet()) {
          self->sweepFailedFlag_.set();
          std::cerr << "[CameraMatting] sweep stopped: " << error.what() << "\n";
        }
      }
    }).detach();
  } else if (cache_->isComplete()) {
    cache_->deleteOtherIdentities();
  }
}

void CameraMatting::runSweep(const std::function<std::int64_t()>& demandedFrame,
                             const std::function<bool()>& shouldYield) {
  if (stopFlag_.isSet()) return;
  std::unique_ptr<person_matte::PersonMatteSweep> sweep;
  const std::int64_t frameCount = cache_->frameCount();
  for (;;) {
    if (cache_->isComplete()) {
      cache_->deleteOtherIdentities();
      return;
    }
    // Read anew on each pass, so the claims follow the playhead.
    const std::int64_t near = demandedFrame() / MatteCache::chunkFrameCount;
    const std::vector<std::int64_t> claimed = cache_->claimMissing(near, kSweepLaneCount);
    if (claimed.empty()) {
      std::this_thread::sleep_for(kClaimRetry);
      if (stopFlag_.isSet()) return;
      continue;
    }
    // Made right after the claim and living for one pass, so each way out below gives back what
    // was not written.
    ClaimGuard claims(*cache_, claimed);
    if (!sweep) {
      sweep = std::make_unique<person_matte::PersonMatteSweep>(video_, frameTimes_, compiledModels_,
                                                               window_, kSweepLaneCount);
    }
    // claimed, segments and flickers match by position; the callback finds its chunk's flicker by
    // segment number.
    std::vector<FrameRange> segments;
    std::vector<ChunkFlicker> flickers;
    for (const std::int64_t chunk : claimed) {
      const FrameRange frames = cache_->frames(chunk);
      segments.push_back({std::max<std::int64_t>(frames.lower - kSegmentMargin, 0),
                          std::min(frames.upper + kSegmentMargin, frameCount)});
      flickers.emplace_back(frames);
    }
    sweep->runSegments(
        segments, true, shouldYield,
        [&](std::size_t segment, std::int64_t frameIndex, std::span<const std::uint8_t> matte,
            std::optional<std::vector<std::uint8_t>> guide) {
          // The matte is copied out of the span, and an absent guide is passed as an empty vector.
          flickers[segment].add(frameIndex, {matte.begin(), matte.end()},
                                guide ? std::move(*guide) : std::vector<std::uint8_t>{});
        },
        [this] { return stopFlag_.isSet(); });
    // Must come before the writes: a stopped run may have delivered only some frames, and
    // finishing those would store an incomplete chunk.
    if (stopFlag_.isSet()) return;
    for (std::size_t k = 0; k < claimed.size(); ++k) {
      const std::int64_t chunk = claimed[k];
      cache_->write(chunk, flickers[k].finish());
      claims.written(chunk);
      const FrameRange frames = cache_->frames(chunk);
      bool held = false;
      // The range excludes `upper`. When memory holds none of the chunk's frames, the read back
      // from disk is skipped.
      for (std::int64_t f = frames.lower; f < frames.upper && !held; ++f) {
        held = memory_.contains(f);
      }
      if (!held) continue;
      try {
        auto stored = cache_->read(chunk);
        for (std::int64_t f = frames.lower; f < frames.upper; ++f) {
          // Replaces mattes that live frames computed one by one with the steadied ones. Frames
          // not held are left out, so the sweep does not fill memory with frames nobody asked for.
          if (memory_.contains(f)) {
            memory_.set(f, std::move(stored[static_cast<std::size_t>(f - frames.lower)]));
          }
        }
      } catch (const std::exception&) {
        // A chunk that cannot be read back leaves memory as it was.
      }
    }
    if (stopFlag_.isSet()) return;
  }
}

}  // namespace halvard::native_scrubbing
