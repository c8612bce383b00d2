#pragma once
// Evaluation points and the buffer cache: where code written for a lazy array library asks for
// compiled functions, evaluation and cache limits, on eager CPU arrays.
//
// Operations here compute when they are called, so `compile` answers the function itself and
// `eval` has nothing left to run; the cache limit and its clearing are recorded so that callers'
// memory settings can be checked.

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

// Sets the buffer-cache limit in bytes and answers the previous one (0 before any was set).
size_t setCacheLimit(size_t bytes);
size_t cacheLimit();
// Empties the buffer cache (there is nothing to hold: arrays free their storage when released).
void clearCache();
// How many times clearCache ran in this process.
uint64_t cacheClearings();

}  // namespace platform::arrays
