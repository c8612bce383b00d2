// ConcurrencyError: the one error type of the task facility (cancellation, lost continuations).
#pragma once

#include <exception>

namespace platform::concurrency {

// What went wrong. The zero value is never thrown.
enum class ConcurrencyErrorCode {
  kNone = 0,
  kCancelled,         // the waiting task was cancelled
  kLostContinuation,  // every handle of a continuation was dropped without resuming it
};

// Thrown by waits of this module. what() is the fixed text of the code (a static string, so
// copies share nothing between threads):
//   kCancelled        "The operation was cancelled"
//   kLostContinuation "lost continuation"
//
//   try {
//     auto v = stream.next();
//   } catch (const ConcurrencyError& e) {
//     if (e.code() == ConcurrencyErrorCode::kCancelled) { ... }
//   }
class ConcurrencyError : public std::exception {
 public:
  explicit ConcurrencyError(ConcurrencyErrorCode code);

  ConcurrencyErrorCode code() const noexcept { return code_; }
  const char* what() const noexcept override { return describe(code_); }

  // The fixed text of a code.
  static const char* describe(ConcurrencyErrorCode code) noexcept;

 private:
  ConcurrencyErrorCode code_;
};

}  // namespace platform::concurrency
