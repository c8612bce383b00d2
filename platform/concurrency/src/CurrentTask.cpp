/*
 * Answers for the calling thread's task, found through currentTaskCore(). Outside a task the token
 * can never stop, so checks pass and sleeps run their full time.
 */
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/detail/TaskCore.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::concurrency {

bool isInTask() noexcept { return detail::currentTaskCore() != nullptr; }

std::stop_token currentStopToken() noexcept {
  if (auto* task = detail::currentTaskCore()) return task->stopToken();
  return {};
}

bool isCurrentTaskCancelled() noexcept {
  auto* task = detail::currentTaskCore();
  return task != nullptr && task->isCancelled();
}

void checkCancellation() {
  if (isCurrentTaskCancelled()) throw CancellationError();
}

void sleepFor(std::chrono::steady_clock::duration duration) {
  auto token = currentStopToken();
  if (!token.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The predicate stays false, so a spurious wake-up resumes waiting until the deadline or a stop
  // request. A stop seen after the deadline still throws below.
  cv.wait_until(lock, token, deadline, [] { return false; });
  if (token.stop_requested()) throw CancellationError();
}

}  // namespace platform::concurrency
