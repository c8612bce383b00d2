// Task<T>: a handle to work running as a task, to cancel it and to wait for its result.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include <platform/concurrency/detail/TaskCore.h>

namespace platform::concurrency {

// Every task runs on a thread of its own (named "task" unless given a name), so blocking
// waits inside tasks never starve other tasks. Cancellation is cooperative: cancel() only
// asks; the body notices through checkCancellation(), currentStopToken(), a
// CancellationHandler, or because a cancellable wait of this module ends with
// CancellationError. A body may take a std::stop_token parameter instead of none.
//
// Three ways to start one, differing in what the new task takes over from the calling code:
//   startTask            a child: cancelled when the current task is, and sees its TaskLocal
//                        values (outside a task it is simply a new task with the values bound
//                        on the calling thread);
//   startUnstructuredTask sees the values, but is cancelled only through its own handle;
//   startDetachedTask    takes over nothing.
//
// Threads: a Task handle may be copied and used from any thread. Dropping every handle
// neither cancels nor stops the task; it runs to its end.
//
//   auto task = startTask([] {
//     while (!isCurrentTaskCancelled()) step();
//     return 42;
//   });
//   task.cancel();
//   int n = task.value();  // waits; rethrows what the body threw
template <class T = void>
class Task {
 public:
  using Result = T;

  Task() = default;  // an empty handle: valid() is false; nothing else may be called

  bool valid() const noexcept { return core_ != nullptr; }

  // Asks the task (and its children) to stop. Any thread; any number of times.
  void cancel() const noexcept { core_->cancel(); }
  bool isCancelled() const noexcept { return core_->isCancelled(); }
  std::stop_token stopToken() const noexcept { return core_->stopToken(); }

  bool isFinished() const { return core_->isFinished(); }

  // Blocks until the body has ended. Not ended by cancellation of the waiting task: cancel
  // the task itself (a child is cancelled with its parent) to make it end sooner.
  void wait() const { core_->wait(); }

  // Waits, then returns a copy of the body's value or rethrows what the body threw.
  T value() const {
    if (auto error = core_->wait()) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return core_->result();
  }

  // Waits, then gives what the body threw, or null if it returned.
  std::exception_ptr error() const { return core_->wait(); }

 private:
  template <class F>
  friend auto startTaskWith(F&& body, detail::Inheritance inheritance, const std::string& name);

  explicit Task(std::shared_ptr<detail::ResultTaskCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ResultTaskCore<T>> core_;
};

template <class F>
using TaskResultOf =
    typename std::conditional_t<std::is_invocable_v<std::decay_t<F>&, std::stop_token>,
                                std::invoke_result<std::decay_t<F>&, std::stop_token>,
                                std::invoke_result<std::decay_t<F>&>>::type;

// Internal form behind the three start functions.
template <class F>
auto startTaskWith(F&& body, detail::Inheritance inheritance, const std::string& name) {
  using R = TaskResultOf<F>;
  auto core = std::make_shared<detail::BodyTaskCore<R, std::decay_t<F>>>(std::forward<F>(body));
  detail::TaskCore::launch(core, inheritance, name);
  return Task<R>(std::move(core));
}

template <class F>
auto startTask(F&& body, const std::string& name = "task") {
  return startTaskWith(std::forward<F>(body), detail::Inheritance::kCancellationAndValues, name);
}

template <class F>
auto startUnstructuredTask(F&& body, const std::string& name = "task") {
  return startTaskWith(std::forward<F>(body), detail::Inheritance::kValues, name);
}

template <class F>
auto startDetachedTask(F&& body, const std::string& name = "task") {
  return startTaskWith(std::forward<F>(body), detail::Inheritance::kNothing, name);
}

}  // namespace platform::concurrency
