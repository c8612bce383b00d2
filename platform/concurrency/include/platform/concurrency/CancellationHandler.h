// CancellationHandler: runs a callback once when a task is cancelled, for as long as it lives.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include <platform/concurrency/CurrentTask.h>

namespace platform::concurrency {

// Registers `onCancel` on a stop token (by default the current task's). The callback runs
// exactly once: on the thread that cancels, or at once in the constructor if the token has
// already stopped. Destroying the handler unregisters it; if the callback is running on
// another thread at that moment, the destructor waits for it to return. Outside a task the
// default token never stops, so the callback never runs.
//
// Threads: the callback may run on any thread, concurrently with the task's own code; it must
// not wait for the task.
//
//   CancellationHandler handler([&] { flag.set(); });
//   doLongWork(flag);  // handler is removed when this scope ends
class CancellationHandler {
 public:
  explicit CancellationHandler(std::function<void()> onCancel);
  CancellationHandler(std::stop_token token, std::function<void()> onCancel);
  ~CancellationHandler() = default;

  CancellationHandler(const CancellationHandler&) = delete;
  CancellationHandler& operator=(const CancellationHandler&) = delete;

 private:
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Runs `body` with `onCancel` registered on the current task for the duration of the call.
//
//   auto n = withCancellationHandler([&] { return readAll(fd); }, [&] { shutdown(fd, SHUT_RD); });
template <class Body>
decltype(auto) withCancellationHandler(Body&& body, std::function<void()> onCancel) {
  CancellationHandler handler(std::move(onCancel));
  return std::forward<Body>(body)();
}

}  // namespace platform::concurrency
