// AbortError: the error by which an aborted call ends.
#pragma once

#include <exception>

namespace native_bridge {

// Reported to the application as "AbortError" / "The operation was aborted", exactly like the
// task facility's CancellationError.
class AbortError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was aborted"; }
};

}  // namespace native_bridge
