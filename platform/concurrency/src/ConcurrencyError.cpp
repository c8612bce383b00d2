/*
 * Gives each error code a fixed text and recognises cancellation by its code.
 */
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/ConcurrencyError.h>

namespace platform::concurrency {

ConcurrencyError::ConcurrencyError(ConcurrencyErrorCode code) : code_(code) {}

const char* ConcurrencyError::describe(ConcurrencyErrorCode code) noexcept {
  switch (code) {
    case ConcurrencyErrorCode::kCancelled:
      return "The operation was cancelled";
    case ConcurrencyErrorCode::kLostContinuation:
      return "lost continuation";
    case ConcurrencyErrorCode::kNone:
      break;
  }
  return "unknown concurrency error";
}

// An exception_ptr shows its type only when rethrown and caught. Null is sorted out first because
// rethrowing it is undefined; an exception of an unrelated type gives false.
bool isCancellationError(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ConcurrencyError& e) {
    return e.code() == ConcurrencyErrorCode::kCancelled;
  } catch (...) {
  }
  return false;
}

}  // namespace platform::concurrency
