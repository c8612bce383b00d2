#pragma once
// Storage: uninitialised float blocks for results, kept for reuse in the buffer cache.

#include <cstdint>
#include <memory>

namespace platform::arrays::detail {

// A block of at least `floats` values, uninitialised. Released blocks go back to the cache while
// it holds less than the cache limit, and are handed out again for the same size.
std::shared_ptr<float> allocate(int64_t floats);
// The same, every value zero.
std::shared_ptr<float> allocateZeros(int64_t floats);

}  // namespace platform::arrays::detail
