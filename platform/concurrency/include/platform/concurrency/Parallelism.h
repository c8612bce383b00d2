// How many threads this process can run at once.
#pragma once

#include <cstddef>

namespace platform::concurrency {

// The number of CPUs in the calling thread's affinity mask; 0 when it cannot be told.
size_t availableParallelism() noexcept;

}  // namespace platform::concurrency
