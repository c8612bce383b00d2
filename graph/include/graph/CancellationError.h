// CancellationError: what a graph run ends with when its caller, or the run itself, cancels it.
#pragma once

#include <exception>
#include <stop_token>

namespace graph {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Throws CancellationError once `stop` has been requested.
inline void checkCancellation(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace graph
