#include "halvard/audio_playback/MixBlockCache.h"

#include <algorithm>
#include <cmath>

#include "halvard/audio_playback/MixHead.h"

namespace halvard::audio_playback {

MixBlockCache::MixBlockCache(std::shared_ptr<audio_mixing::MixRenderer> renderer)
    : renderer_(std::move(renderer)) {}

const MixBlockCache::Block& MixBlockCache::block(int64_t index) {
  if (auto found = blocks_.find(index); found != blocks_.end()) {
    if (useOrder_.back() != index) {
      useOrder_.erase(std::find(useOrder_.begin(), useOrder_.end(), index));
      useOrder_.push_back(index);
    }
    return found->second;
  }
  const int64_t start = index * kBlockFrames;
  if (renderer_->position() != start) renderer_->seek(start);
  Block block{std::vector<float>(kBlockFrames), std::vector<float>(kBlockFrames)};
  renderer_->render(block.left.data(), block.right.data(), kBlockFrames);
  if (useOrder_.size() >= kMaxBlocks) {
    blocks_.erase(useOrder_.front());
    useOrder_.erase(useOrder_.begin());
  }
  useOrder_.push_back(index);
  return blocks_.emplace(index, std::move(block)).first->second;
}

void MixBlockCache::prefetch(const MixHead& head) {
  for (const double offset : {0.0, 1.0, -1.0, 2.0}) {
    const double p =
        std::floor(offset * head.direction() * double(kBlockFrames) + head.headFrame());
    if (!(p >= 0) || p >= double(frameCount())) continue;
    const int64_t k = static_cast<int64_t>(p) / kBlockFrames;
    if (!contains(k)) {
      block(k);
      return;
    }
  }
}

}  // namespace halvard::audio_playback
