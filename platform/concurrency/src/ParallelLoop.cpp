/*
 * Runs each index on a thread of its own and returns once all have ended, rethrowing the first
 * exception caught.
 */
#include "platform/concurrency/ParallelLoop.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/ThreadName.h"

namespace platform::concurrency {

void concurrentPerform(int64_t iterations, std::string_view name,
                       const std::function<void(int64_t index)>& body) {
  if (iterations < 1) return;
  std::mutex mutex;
  std::exception_ptr firstError;
  std::vector<std::thread> threads;
  threads.reserve(size_t(iterations));
  const std::string prefix(name);
  for (int64_t i = 0; i < iterations; ++i) {
    // `i` is copied because the loop goes on changing it; the other locals outlive the threads,
    // which are joined below.
    threads.emplace_back([&, i] {
      setCurrentThreadName(prefix + "-" + std::to_string(i));
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!firstError) firstError = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Needs no lock: every writer has been joined.
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace platform::concurrency
