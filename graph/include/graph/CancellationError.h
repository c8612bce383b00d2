// CancellationError: what a graph run ends with when it is cancelled (the platform's error).
#pragma once

#include <stop_token>

#include <platform/concurrency/CancellationError.h>

namespace graph {

using CancellationError = platform::concurrency::CancellationError;

// Throws CancellationError once `stop` has been requested.
inline void checkCancellation(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace graph
