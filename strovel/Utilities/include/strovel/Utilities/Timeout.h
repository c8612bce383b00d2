// withTimeout: a call guarded by a watchdog (synchronous form) or cut short by an error
// (asynchronous form).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/Task.h>

namespace strovel {

namespace detail {
// `seconds` as a sleep: seconds × 10^9 in double, then whole nanoseconds.
// REQUIRES: finite, at least 0, below 2^64 ns.
inline std::chrono::nanoseconds timeoutDuration(double seconds) {
  double nanoseconds = seconds * 1'000'000'000.0;
  auto count = static_cast<std::uint64_t>(nanoseconds);
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(count, kMax)));
}
}  // namespace detail

// Runs `body` on the calling thread and returns its value. If it takes longer than `timeout`
// seconds, `onTimeout` runs once, on a task thread, while `body` goes on: it never interrupts
// the body. REQUIRES: what `onTimeout` touches is safe to use from another thread.
//
//   auto device = withTimeout(3.0, [&] { return lookUp(uid); }, [&] { logger.warning("slow"); });
template <class Body, class OnTimeout>
requires(!std::is_base_of_v<std::exception, std::decay_t<Body>>) auto withTimeout(
    double timeout, Body&& body, OnTimeout onTimeout) -> std::invoke_result_t<Body&> {
  auto watchdog = platform::concurrency::startUnstructuredTask(
      [duration = detail::timeoutDuration(timeout), onTimeout = std::move(onTimeout)]() mutable {
        try {
          platform::concurrency::sleepFor(duration);
        } catch (const platform::concurrency::CancellationError&) {
          return;
        }
        onTimeout();
      },
      "timeout");
  struct CancelOnExit {
    platform::concurrency::Task<void>& task;
    ~CancelOnExit() { task.cancel(); }
  } cancel{watchdog};
  return body();
}

// Runs `body` as a task and returns its value or rethrows its error; if `timeout` seconds pass
// first, throws `error` at once and only asks the body's task to stop (it is not waited for).
// Cancelling the calling task does not cut the wait short.
//
//   auto value = withTimeout(5.0, StrovelError(internalError, "Set-up timed out."), [&] {
//     return setUp();
//   });
template <class Error, class Body>
requires std::is_base_of_v<std::exception, Error>
auto withTimeout(double timeout, Error error, Body body) -> std::invoke_result_t<Body&> {
  using namespace platform::concurrency;
  auto timer = startUnstructuredTask(
      [duration = detail::timeoutDuration(timeout), error = std::move(error)] {
        try {
          sleepFor(duration);
        } catch (...) {
          // A failed sleep still ends in the check below.
        }
        if (!isCurrentTaskCancelled()) throw error;
      },
      "timeout");
  auto bodyTask = startUnstructuredTask(
      [body = std::move(body), timer]() mutable {
        struct CancelTimer {
          Task<void>& task;
          ~CancelTimer() { task.cancel(); }
        } cancel{timer};
        return body();
      },
      "timeout-body");
  if (auto failure = timer.error()) {
    // The body may still use what the caller lent it: let it see the cancellation and end
    // before the caller's frame goes away.
    bodyTask.cancel();
    bodyTask.wait();
    std::rethrow_exception(failure);
  }
  return bodyTask.value();
}

}  // namespace strovel
