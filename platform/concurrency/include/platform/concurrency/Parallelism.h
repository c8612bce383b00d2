// How many threads this process can run at once.
#pragma once

#include <cstddef>

namespace platform::concurrency {

// The number of CPUs in the calling thread's affinity mask; 0 when it cannot be told.
size_t availableParallelism() noexcept;

// availableParallelism(), else the machine's count of hardware threads; 0 only when neither can
// be told. For sizing pools and places.
size_t usableParallelism() noexcept;

}  // namespace platform::concurrency
