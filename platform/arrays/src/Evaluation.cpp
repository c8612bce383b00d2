#include "platform/arrays/Evaluation.h"

#include <atomic>

namespace platform::arrays {
namespace {
std::atomic<size_t> gCacheLimit{0};
std::atomic<uint64_t> gClearings{0};
}  // namespace

size_t setCacheLimit(size_t bytes) { return gCacheLimit.exchange(bytes); }

size_t cacheLimit() { return gCacheLimit.load(); }

void clearCache() { gClearings.fetch_add(1); }

uint64_t cacheClearings() { return gClearings.load(); }

}  // namespace platform::arrays
