// MixBlockCache: the mix rendered in large blocks, the most recently used kept, for play heads
// that read the mix in either direction.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <halvard/audio_mixing/MixRenderer.h>

namespace halvard::audio_playback {

class MixHead;

// Block k holds timeline frames k × kBlockFrames ... (k + 1) × kBlockFrames − 1. Used by the live
// player's producer thread only. Given a second renderer of the same layout, prefetch() renders
// its block on a thread of its own ("AudioPlayback.blocks"), so that a slow source (one whose
// reader decodes its way to a seek target) never stalls the producer longer than its ring
// holds; block() takes that block over when it is done, waiting for it when it is the one it
// needs. Without one, prefetch() renders in the calling thread.
//
//   MixBlockCache cache(renderer);
//   const auto& block = cache.block(frame / MixBlockCache::kBlockFrames);
//   cache.prefetch(head);  // at most one block, near the head
class MixBlockCache {
 public:
  static constexpr int64_t kBlockFrames = 65536;
  static constexpr size_t kMaxBlocks = 16;

  struct Block {
    std::vector<float> left, right;
  };

  explicit MixBlockCache(std::shared_ptr<audio_mixing::MixRenderer> renderer,
                         std::shared_ptr<audio_mixing::MixRenderer> prefetchRenderer = nullptr);
  // Waits for a block still being prefetched.
  ~MixBlockCache();
  MixBlockCache(const MixBlockCache&) = delete;
  MixBlockCache& operator=(const MixBlockCache&) = delete;

  // The block, rendered on a miss (evicting the least recently used beyond kMaxBlocks). Valid
  // until the next call.
  const Block& block(int64_t index);
  // Renders at most one missing block near the head: its own, the next in its direction, the
  // one behind it, the one after next.
  void prefetch(const MixHead& head);

  int64_t frameCount() const { return renderer_->layout().frameCount(); }
  const std::shared_ptr<audio_mixing::MixRenderer>& renderer() const { return renderer_; }
  // Least recently used first.
  const std::vector<int64_t>& useOrder() const { return useOrder_; }
  bool contains(int64_t index) const { return blocks_.count(index) != 0; }
  // The block a background prefetch is rendering, if any.
  std::optional<int64_t> prefetching() const;

 private:
  struct Job {
    int64_t index = 0;
    Block block;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  // Stores a block under `index`, the most recently used, evicting beyond kMaxBlocks.
  const Block& store(int64_t index, Block block);
  // Takes over the background block when it is done (or, with `wait`, once it is).
  void adopt(bool wait);

  const std::shared_ptr<audio_mixing::MixRenderer> renderer_;
  const std::shared_ptr<audio_mixing::MixRenderer> prefetchRenderer_;
  std::unique_ptr<Job> job_;
  std::map<int64_t, Block> blocks_;
  std::vector<int64_t> useOrder_;
};

}  // namespace halvard::audio_playback
