/*
 * Counts the CPUs the affinity mask allows; if that fails, hardware_concurrency() stands in, and
 * it may itself return 0.
 */
#include <platform/concurrency/Parallelism.h>

#include <sched.h>

#include <thread>

namespace platform::concurrency {

size_t availableParallelism() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t usableParallelism() noexcept {
  const size_t cores = availableParallelism();
  return cores != 0 ? cores : std::thread::hardware_concurrency();
}

}  // namespace platform::concurrency
