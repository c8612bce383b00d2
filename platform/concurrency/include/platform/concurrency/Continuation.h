// Continuation<T>: a one-shot resumption of a waiting task that another thread performs.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/ConcurrencyError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/detail/Stored.h>

namespace platform::concurrency {

// How a wait reacts to cancellation of the waiting task. The zero value is not a mode.
enum class WaitMode {
  kNone = 0,
  kCancellable,   // cancellation ends the wait with CancellationError
  kUntilResumed,  // only a resumption (or its loss) ends the wait
};

namespace detail {

template <class T>
class ContinuationState {
 public:
  // First resolution wins; returns false for every later one.
  bool resolve(std::optional<Stored<T>> value, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (resolved_) return false;
      resolved_ = true;
      value_ = std::move(value);
      error_ = std::move(error);
    }
    cv_.notify_all();
    return true;
  }

  bool isResolved() const {
    std::lock_guard lock(mutex_);
    return resolved_;
  }

  T wait(WaitMode mode) {
    std::unique_lock lock(mutex_);
    if (mode == WaitMode::kCancellable) {
      cv_.wait(lock, currentStopToken(), [&] { return resolved_; });
      if (!resolved_) throw CancellationError();
    } else {
      cv_.wait(lock, [&] { return resolved_; });
    }
    // Taken out, so the waiter holds the last reference and the error dies on its thread.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool resolved_ = false;           // guarded by mutex_
  std::optional<Stored<T>> value_;  // guarded by mutex_
  std::exception_ptr error_;        // guarded by mutex_
};

// Shared by every copy of one Continuation; its end without a resumption is a loss.
template <class T>
struct ContinuationResumer {
  explicit ContinuationResumer(std::shared_ptr<ContinuationState<T>> s) : state(std::move(s)) {}
  ~ContinuationResumer() {
    state->resolve(std::nullopt, std::make_exception_ptr(
                                     ConcurrencyError(ConcurrencyErrorCode::kLostContinuation)));
  }
  std::shared_ptr<ContinuationState<T>> state;
};

}  // namespace detail

// The resuming side. Copies share one resumption: the first resume()/resumeWithError() of
// any copy wins and returns true; every later call is a no-op returning false. When the last
// copy is destroyed without a resumption, the waiter fails with ConcurrencyError
// kLostContinuation instead of hanging.
//
// Threads: any copy may be used from any thread.
//
//   int answer = withContinuation<int>([&](Continuation<int> c) {
//     pending.store(std::move(c));  // the reader thread later calls c.resume(42)
//   });
template <class T>
class Continuation {
 public:
  Continuation() = default;  // empty; valid() is false

  bool valid() const noexcept { return resumer_ != nullptr; }

  template <class U = T>
  requires(!std::is_void_v<U>) bool resume(U value) const {
    return resumer_->state->resolve(std::optional<detail::Stored<T>>(std::move(value)), nullptr);
  }

  template <class U = T>
  requires std::is_void_v<U>
  bool resume() const {
    return resumer_->state->resolve(std::optional<detail::Stored<T>>(std::in_place), nullptr);
  }

  // Makes the waiter throw `error` (must not be null).
  bool resumeWithError(std::exception_ptr error) const {
    return resumer_->state->resolve(std::nullopt, std::move(error));
  }

  template <class E>
  bool resumeThrowing(E error) const {
    return resumeWithError(std::make_exception_ptr(std::move(error)));
  }

  bool isResumed() const { return resumer_->state->isResolved(); }

 private:
  template <class R, class F>
  friend R withContinuation(F&& fn, WaitMode mode);

  explicit Continuation(std::shared_ptr<detail::ContinuationState<T>> state)
      : resumer_(std::make_shared<detail::ContinuationResumer<T>>(std::move(state))) {}

  std::shared_ptr<detail::ContinuationResumer<T>> resumer_;
};

// Calls `fn` with a fresh Continuation<R> on the calling thread, then blocks until it is
// resumed and returns the value (or throws the error). `fn` hands the continuation to
// whoever will resume it; it may also resume it itself. If `fn` throws, that is rethrown
// and nothing is awaited. With WaitMode::kCancellable (the default) cancellation of the
// current task ends the wait with CancellationError; the continuation may still be resumed
// later, which then returns true and the value is dropped.
template <class R, class F>
R withContinuation(F&& fn, WaitMode mode = WaitMode::kCancellable) {
  auto state = std::make_shared<detail::ContinuationState<R>>();
  {
    Continuation<R> continuation(state);
    std::forward<F>(fn)(std::move(continuation));
  }  // our copy goes here, so a continuation that fn dropped counts as lost
  return state->wait(mode);
}

}  // namespace platform::concurrency
