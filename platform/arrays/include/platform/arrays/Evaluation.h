#pragma once
// Evaluation points and the buffer cache: where code written for a lazy array library asks for
// compiled functions, evaluation and cache limits, on eager CPU arrays.
//
// Operations here compute when they are called, so `compile` answers the function itself and
// `eval` has nothing left to run. The cache keeps freed result blocks for reuse up to its limit;
// the limit and every clearing are recorded so that callers' memory settings can be checked.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/arrays/Array.h"

namespace platform::arrays {

template <typename F>
F compile(F function) {
  return function;
}

// Every array is computed when made; failures have already gone to the capture scope.
inline void eval(const std::vector<Array>&) {}

// Sets the buffer-cache limit in bytes and answers the previous one (0 before any was set, when
// the cache keeps up to 1 GiB). Freed result blocks are kept for reuse up to the limit.
size_t setCacheLimit(size_t bytes);
size_t cacheLimit();
// The bytes of the freed blocks the cache holds for reuse.
size_t cacheHeldBytes();
// Frees the blocks the buffer cache holds for reuse (arrays in use keep theirs).
void clearCache();
// How many times clearCache ran in this process.
uint64_t cacheClearings();

}  // namespace platform::arrays
