/*
 * Runs each task body on its own detached thread and keeps the outcome for whoever waits. A
 * thread-local pointer tells which task the thread is running; launch reads it and the current
 * locals on the launching thread to tie the child to its parent. threadMain sets both, runs the
 * body, clears them and then publishes the result under the mutex.
 */
#include <platform/concurrency/ThreadName.h>
#include <platform/concurrency/detail/TaskCore.h>

#include <thread>
#include <utility>

namespace platform::concurrency::detail {
namespace {
thread_local TaskCore* tCurrentTask = nullptr;
}  // namespace

TaskCore* currentTaskCore() noexcept { return tCurrentTask; }

// Hides the current task and its locals until the scope ends. Both are thread-local, so the scope
// must end on the thread that began it.
OutsideTaskScope::OutsideTaskScope() noexcept
    : savedTask_(std::exchange(tCurrentTask, nullptr)),
      savedLocals_(exchangeCurrentLocals(nullptr)) {}

OutsideTaskScope::~OutsideTaskScope() {
  tCurrentTask = savedTask_;
  exchangeCurrentLocals(std::move(savedLocals_));
}

TaskCore::~TaskCore() = default;

void TaskCore::launch(std::shared_ptr<TaskCore> core, Inheritance inheritance,
                      const std::string& name) {
  if (inheritance == Inheritance::kCancellationAndValues || inheritance == Inheritance::kValues) {
    core->locals_ = currentLocals();
  }
  if (inheritance == Inheritance::kCancellationAndValues) {
    if (TaskCore* parent = tCurrentTask) {
      // Runs at once if the parent is already cancelled.
      core->parentLink_.emplace(parent->stopToken(),
                                [source = core->stopSource_]() mutable { source.request_stop(); });
    }
  }
  // The thread owns a share of the core, which therefore outlives threadMain even when every other
  // holder has let go.
  std::thread thread([core = std::move(core), name] {
    setCurrentThreadName(name);
    core->threadMain();
  });
  thread.detach();
}

void TaskCore::threadMain() {
  tCurrentTask = this;
  exchangeCurrentLocals(locals_);
  std::exception_ptr error;
  try {
    runBody();
  } catch (...) {
    error = std::current_exception();
  }
  exchangeCurrentLocals(nullptr);
  tCurrentTask = nullptr;
  // Released before finished_ is set, so a waiter never wakes while the link to the parent or the
  // locals are still held.
  parentLink_.reset();
  locals_.reset();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = error;
  }
  finishedCv_.notify_all();
}

bool TaskCore::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::exception_ptr TaskCore::wait() const {
  std::unique_lock lock(mutex_);
  // A wait begun after the end returns at once. The result is null if runBody did not throw.
  finishedCv_.wait(lock, [&] { return finished_; });
  return error_;
}

}  // namespace platform::concurrency::detail
