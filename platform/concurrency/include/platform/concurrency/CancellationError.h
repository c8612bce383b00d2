// CancellationError: what a wait ends with when the waiting task is cancelled.
#pragma once

#include <exception>

#include <platform/concurrency/ConcurrencyError.h>

namespace platform::concurrency {

// A ConcurrencyError with code kCancelled. Catch it by this type to tell cancellation apart
// from other failures:
//
//   try {
//     checkCancellation();
//     auto line = stream.next();
//   } catch (const CancellationError&) {
//     // the task was asked to stop
//   }
class CancellationError : public ConcurrencyError {
 public:
  CancellationError() : ConcurrencyError(ConcurrencyErrorCode::kCancelled) {}
};

// True if `error` holds a CancellationError (or a ConcurrencyError with code kCancelled).
bool isCancellationError(const std::exception_ptr& error) noexcept;

}  // namespace platform::concurrency
