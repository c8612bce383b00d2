// retryOnError: runs an operation that fails now and then, a fixed number of times more.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>

#include <platform/concurrency/CurrentTask.h>

namespace strovel::compat {

// Sleeps `seconds` on the current task; a cancelled task ends the sleep with
// platform::concurrency::CancellationError.
inline void taskSleep(double seconds) {
  platform::concurrency::sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
}

// Calls operation(attempt, maxAttempts) for attempt 0, 1, ... maxAttempts - 1 until one
// returns, sleeping `retryDelay` seconds after each failure (whose error is dropped); then,
// after a cancellation check, once more with attempt = maxAttempts, whose result or failure
// is the caller's. So at most maxAttempts + 1 calls. A cancelled sleep ends it with the
// cancellation. `sleep` is for tests.
//
//   auto device = retryOnError(6, 1.0, [&](int attempt, int) { return findDevice(); });
template <class Operation>
auto retryOnError(int maxAttempts, double retryDelay, Operation operation,
                  const std::function<void(double)>& sleep = taskSleep)
    -> decltype(operation(0, 0)) {
  if (maxAttempts < 0) throw std::invalid_argument("maxAttempts must not be negative");
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    try {
      return operation(attempt, maxAttempts);
    } catch (...) {
    }
    sleep(retryDelay);
  }
  platform::concurrency::checkCancellation();
  return operation(maxAttempts, maxAttempts);
}

}  // namespace strovel::compat
