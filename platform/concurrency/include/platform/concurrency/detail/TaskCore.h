// Internal: the shared state of one task (cancellation, inherited values, completion).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <platform/concurrency/detail/Stored.h>
#include <platform/concurrency/detail/TaskLocals.h>

namespace platform::concurrency::detail {

// What a new task takes over from the code that starts it.
enum class Inheritance {
  kNone = 0,
  kCancellationAndValues,  // a child: cancelled with the current task, sees its values
  kValues,                 // unstructured: sees the values, cancelled only on its own
  kNothing,                // detached
};

class TaskCore {
 public:
  virtual ~TaskCore();

  // Starts `core` on a new thread named `name`.
  static void launch(std::shared_ptr<TaskCore> core, Inheritance inheritance,
                     const std::string& name);

  void cancel() noexcept { stopSource_.request_stop(); }
  bool isCancelled() const noexcept { return stopSource_.stop_requested(); }
  std::stop_token stopToken() const noexcept { return stopSource_.get_token(); }

  bool isFinished() const;
  // Blocks until the body has ended; returns what it threw (null if it returned).
  std::exception_ptr wait() const;

 protected:
  virtual void runBody() = 0;

 private:
  void threadMain();

  std::stop_source stopSource_;
  std::optional<std::stop_callback<std::function<void()>>> parentLink_;  // task's thread only
  LocalChain locals_;

  mutable std::mutex mutex_;
  mutable std::condition_variable finishedCv_;
  bool finished_ = false;     // guarded by mutex_
  std::exception_ptr error_;  // guarded by mutex_
};

// The task the calling thread runs, or null.
TaskCore* currentTaskCore() noexcept;

// Until destroyed, the calling thread runs outside any task: no current task (no cancellation),
// no task-local values. What the thread runs meanwhile behaves as on a thread of its own.
class OutsideTaskScope {
 public:
  OutsideTaskScope() noexcept;
  ~OutsideTaskScope();
  OutsideTaskScope(const OutsideTaskScope&) = delete;
  OutsideTaskScope& operator=(const OutsideTaskScope&) = delete;

 private:
  TaskCore* savedTask_;
  LocalChain savedLocals_;
};

template <class T>
class ResultTaskCore : public TaskCore {
 public:
  // REQUIRES: wait() returned without an error.
  const Stored<T>& result() const { return *result_; }

 protected:
  std::optional<Stored<T>> result_;  // written by the task's thread before it finishes
};

template <class T, class F>
class BodyTaskCore final : public ResultTaskCore<T> {
 public:
  explicit BodyTaskCore(F body) : body_(std::move(body)) {}

 private:
  void runBody() override {
    struct Release {
      std::optional<F>& body;
      ~Release() { body.reset(); }  // captured state goes before the task counts as ended
    } release{body_};
    if constexpr (std::is_void_v<T>) {
      call();
      this->result_.emplace();
    } else {
      this->result_.emplace(call());
    }
  }

  decltype(auto) call() {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return (*body_)(this->stopToken());
    } else {
      return (*body_)();
    }
  }

  std::optional<F> body_;
};

}  // namespace platform::concurrency::detail
