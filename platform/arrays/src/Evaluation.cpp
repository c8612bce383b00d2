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
// by size, so a new result neither maps fresh pages nor has the kernel clear them.
class BufferCache {
 public:
  ~BufferCache() { clear(); }

  float* take(size_t floats) {
    {
      std::lock_guard lock(mutex_);
      auto found = free_.find(floats);
      if (found != free_.end() && !found->second.empty()) {
        float* block = found->second.back();
        found->second.pop_back();
        held_ -= floats * sizeof(float);
        return block;
      }
    }
    return new float[floats];
  }

  void give(float* block, size_t floats) {
    {
      std::lock_guard lock(mutex_);
      const size_t limit = limit_ ? limit_ : kDefaultCacheBytes;
      if (held_ + floats * sizeof(float) <= limit) {
        free_[floats].push_back(block);
        held_ += floats * sizeof(float);
        return;
      }
    }
    delete[] block;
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

  void clear() {
    std::map<size_t, std::vector<float*>> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(free_);
      held_ = 0;
    }
    for (auto& [size, list] : blocks)
      for (float* b : list) delete[] b;
  }

 private:
  std::mutex mutex_;
  std::map<size_t, std::vector<float*>> free_;
  size_t held_ = 0;
  size_t limit_ = 0;
};

BufferCache& cache() {
  static BufferCache* c = new BufferCache;  // lives to the end: arrays may be freed at exit
  return *c;
}

std::atomic<uint64_t> gClearings{0};

}  // namespace

size_t setCacheLimit(size_t bytes) { return cache().setLimit(bytes); }

size_t cacheLimit() { return cache().limit(); }

void clearCache() {
  cache().clear();
  gClearings.fetch_add(1);
}

uint64_t cacheClearings() { return gClearings.load(); }

namespace detail {

std::shared_ptr<float> allocate(int64_t floats) {
  // Sizes are rounded up to whole pages of floats so that near sizes share blocks.
  const size_t rounded = (static_cast<size_t>(std::max<int64_t>(floats, 1)) + 1023) & ~size_t{1023};
  float* block = cache().take(rounded);
  return std::shared_ptr<float>(block, [rounded](float* b) { cache().give(b, rounded); });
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
