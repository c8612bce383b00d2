// MixBlockCache: the mix rendered in large blocks, the most recently used kept, for play heads
// that read the mix in either direction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <halvard/audio_mixing/MixRenderer.h>

namespace halvard::audio_playback {

class MixHead;

// Block k holds timeline frames k × kBlockFrames ... (k + 1) × kBlockFrames − 1. No lock: the
// live player's producer thread only.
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

  explicit MixBlockCache(std::shared_ptr<audio_mixing::MixRenderer> renderer);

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

 private:
  const std::shared_ptr<audio_mixing::MixRenderer> renderer_;
  std::map<int64_t, Block> blocks_;
  std::vector<int64_t> useOrder_;
};

}  // namespace halvard::audio_playback
