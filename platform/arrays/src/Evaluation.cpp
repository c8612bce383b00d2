#include "platform/arrays/Evaluation.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Storage.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays {
namespace {

// Until a limit is set, the cache keeps up to 1 GiB.
constexpr size_t kDefaultCacheBytes = size_t{1} << 30;

// Blocks of the same size are used again and again by a network's layers: freed ones wait here,
// by size, so a new result neither maps fresh pages nor has the kernel clear them. A request
// takes the smallest free block that holds it with at most a quarter to spare; a block given
// back beyond the limit pushes out the blocks given back longest ago (the sizes of earlier
// segments, which the network may not ask for again), so the cache keeps what is in use now.
class BufferCache {
 public:
  struct Block {
    float* floats;
    size_t count;
  };

  ~BufferCache() { clear(); }

  Block take(size_t floats) {
    {
      std::lock_guard lock(mutex_);
      auto found = free_.lower_bound(floats);
      if (found != free_.end() && found->first - floats <= floats / 4) {
        const Block block{found->second.back().second, found->first};
        found->second.pop_back();
        if (found->second.empty()) free_.erase(found);
        held_ -= block.count * sizeof(float);
        return block;
      }
    }
    return {new float[floats], floats};
  }

  void give(Block block) {
    std::vector<float*> evicted;
    {
      std::lock_guard lock(mutex_);
      const size_t limit = limit_ ? limit_ : kDefaultCacheBytes;
      const size_t bytes = block.count * sizeof(float);
      if (bytes <= limit) {
        while (held_ + bytes > limit && !free_.empty()) {
          auto oldest = free_.begin();
          for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second.front().first < oldest->second.front().first) oldest = it;
          }
          evicted.push_back(oldest->second.front().second);
          oldest->second.erase(oldest->second.begin());
          held_ -= oldest->first * sizeof(float);
          if (oldest->second.empty()) free_.erase(oldest);
        }
        free_[block.count].emplace_back(++given_, block.floats);
        held_ += bytes;
        block.floats = nullptr;
      }
    }
    for (float* b : evicted) delete[] b;
    delete[] block.floats;
  }

  size_t setLimit(size_t bytes) {
    std::lock_guard lock(mutex_);
    const size_t previous = limit_;
    limit_ = bytes;
    return previous;
  }

  size_t limit() {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  size_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  void clear() {
    std::map<size_t, std::vector<std::pair<uint64_t, float*>>> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(free_);
      held_ = 0;
    }
    for (auto& [size, list] : blocks)
      for (auto& [given, b] : list) delete[] b;
  }

 private:
  std::mutex mutex_;
  // By size, each size's blocks in the order they came back, with the count when they did.
  std::map<size_t, std::vector<std::pair<uint64_t, float*>>> free_;
  size_t held_ = 0;
  size_t limit_ = 0;
  uint64_t given_ = 0;
};

BufferCache& cache() {
  static BufferCache* c = new BufferCache;  // lives to the end: arrays may be freed at exit
  return *c;
}

std::atomic<uint64_t> gClearings{0};

}  // namespace

size_t setCacheLimit(size_t bytes) { return cache().setLimit(bytes); }

size_t cacheLimit() { return cache().limit(); }

size_t cacheHeldBytes() { return cache().held(); }

void clearCache() {
  cache().clear();
  gClearings.fetch_add(1);
}

uint64_t cacheClearings() { return gClearings.load(); }

namespace detail {

std::shared_ptr<float> allocate(int64_t floats) {
  // Sizes are rounded up to whole pages of floats so that near sizes share blocks.
  const size_t rounded = (static_cast<size_t>(std::max<int64_t>(floats, 1)) + 1023) & ~size_t{1023};
  const BufferCache::Block block = cache().take(rounded);
  return std::shared_ptr<float>(block.floats, [count = block.count](float* b) {
    cache().give({b, count});
  });
}

std::shared_ptr<float> allocateZeros(int64_t floats) {
  std::shared_ptr<float> block = allocate(floats);
  float* p = block.get();
  parallelFor(floats, int64_t{1} << 18, [p](int64_t begin, int64_t end) {
    std::memset(p + begin, 0, (end - begin) * sizeof(float));
  });
  return block;
}

}  // namespace detail
}  // namespace platform::arrays
