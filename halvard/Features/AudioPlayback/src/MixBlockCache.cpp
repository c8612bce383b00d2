/*
 * Renders the mix in fixed-size blocks and keeps the recently used ones, so that a head can read
 * frames backwards or jump about without rendering each time. block() serves a block from the
 * cache, from the background job, or by rendering it on the spot; prefetch() starts that job near
 * a head. The cache itself has no lock and belongs to one thread. A job works on its own renderer
 * and hands its block over through a flag.
 */
#include "halvard/audio_playback/MixBlockCache.h"

#include <algorithm>
#include <cmath>

#include <platform/concurrency/ThreadName.h>

#include "halvard/audio_playback/MixHead.h"

namespace halvard::audio_playback {

namespace {

MixBlockCache::Block renderBlock(audio_mixing::MixRenderer& renderer, int64_t index) {
  const int64_t start = index * MixBlockCache::kBlockFrames;
  // Neighbouring blocks rendered in ascending order continue without a seek.
  if (renderer.position() != start) renderer.seek(start);
  MixBlockCache::Block block{std::vector<float>(MixBlockCache::kBlockFrames),
                             std::vector<float>(MixBlockCache::kBlockFrames)};
  renderer.render(block.left.data(), block.right.data(), MixBlockCache::kBlockFrames);
  return block;
}

}  // namespace

MixBlockCache::MixBlockCache(std::shared_ptr<audio_mixing::MixRenderer> renderer,
                             std::shared_ptr<audio_mixing::MixRenderer> prefetchRenderer)
    : renderer_(std::move(renderer)), prefetchRenderer_(std::move(prefetchRenderer)) {}

MixBlockCache::~MixBlockCache() {
  // The thread writes into the job this object owns, so it has to end first.
  if (job_) job_->thread.join();
}

std::optional<int64_t> MixBlockCache::prefetching() const {
  if (!job_) return std::nullopt;
  return job_->index;
}

// Takes in a finished job; with `wait`, an unfinished one as well. The acquire load pairs with the
// thread's release store, so the block is complete once the flag is seen.
void MixBlockCache::adopt(bool wait) {
  if (!job_ || (!wait && !job_->done.load(std::memory_order_acquire))) return;
  job_->thread.join();
  auto job = std::move(job_);
  if (!contains(job->index)) store(job->index, std::move(job->block));
}

const MixBlockCache::Block& MixBlockCache::store(int64_t index, Block block) {
  // The front is the least recently used index. `blocks_` and `useOrder_` must list the same
  // indices.
  if (useOrder_.size() >= kMaxBlocks) {
    blocks_.erase(useOrder_.front());
    useOrder_.erase(useOrder_.begin());
  }
  useOrder_.push_back(index);
  return blocks_.insert_or_assign(index, std::move(block)).first->second;
}

// Waits if the running job is making this very block, which saves rendering it twice. The
// reference lasts until a later call evicts the block. With use order 4, 7, 9, asking for 4 gives
// 7, 9, 4, so 7 goes next.
const MixBlockCache::Block& MixBlockCache::block(int64_t index) {
  if (job_) adopt(job_->index == index);
  if (auto found = blocks_.find(index); found != blocks_.end()) {
    if (useOrder_.back() != index) {
      useOrder_.erase(std::find(useOrder_.begin(), useOrder_.end(), index));
      useOrder_.push_back(index);
    }
    return found->second;
  }
  return store(index, renderBlock(*renderer_, index));
}

void MixBlockCache::prefetch(const MixHead& head) {
  if (job_) {
    adopt(false);
    if (job_) return;  // one block at a time
  }
  // Tries the head's own block, the next in its direction, the one behind, then two ahead: moving
  // backwards in block 5, that is 5, 4, 6, 3.
  for (const double offset : {0.0, 1.0, -1.0, 2.0}) {
    const double p =
        std::floor(offset * head.direction() * double(kBlockFrames) + head.headFrame());
    if (!(p >= 0) || p >= double(frameCount())) continue;
    const int64_t k = static_cast<int64_t>(p) / kBlockFrames;
    if (contains(k)) continue;
    // With no second renderer the block is made right here, one per call.
    if (!prefetchRenderer_) {
      block(k);
      return;
    }
    job_ = std::make_unique<Job>();
    job_->index = k;
    job_->thread = std::thread([job = job_.get(), renderer = prefetchRenderer_] {
      platform::concurrency::setCurrentThreadName("AudioPlayback.blocks");
      job->block = renderBlock(*renderer, job->index);
      job->done.store(true, std::memory_order_release);
    });
    return;
  }
}

}  // namespace halvard::audio_playback
