/*
 * Closes sessions a grace period after their end. add() queues a session with its close function,
 * and closeEnded() has to be called repeatedly, since only it moves ended sessions from pending_
 * to detached tasks that sleep until the due time. stop() is final: later calls to add() and
 * closeEnded() do nothing.
 */
#include <strovel/Session/EndedSessionCloser.h>

#include <chrono>
#include <utility>

#include <platform/concurrency/CurrentTask.h>

namespace strovel {

EndedSessionCloser::~EndedSessionCloser() { stop(); }

void EndedSessionCloser::add(std::shared_ptr<const Session> session, std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  pending_.push_back({std::move(session), std::move(close)});
}

void EndedSessionCloser::closeEnded() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
  std::erase_if(pending_, [this](Pending& pending) {
    if (!pending.session->hasEnded()) return false;
    // The end may lie in the future, so the wait covers the rest of the session plus the grace
    // period; a due time already past closes at once.
    const double due = pending.session->recordUntil() + kGraceSeconds;
    tasks_.push_back(platform::concurrency::startDetachedTask(
        [due, close = std::move(pending.close)] {
          try {
            // The steady clock is the uptime clock (CLOCK_MONOTONIC) the session's bounds are on.
            const double wait = due - std::chrono::duration<double>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count();
            if (wait > 0) {
              platform::concurrency::sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::duration<double>(wait)));
            }
            close();
          } catch (...) {
            // Cancelled by stop(), or a close that failed: the clean-up's own finish reports it.
          }
        },
        "session-close"));
    return true;
  });
}

void EndedSessionCloser::stop() {
  std::vector<platform::concurrency::Task<void>> tasks;
  {
    // The tasks are taken out under the lock but awaited without it, so a close function that
    // calls back into this object cannot deadlock with stop().
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_.clear();
    tasks.swap(tasks_);
  }
  // Cancelling all tasks before the first wait lets them wind down side by side.
  for (auto& task : tasks) task.cancel();
  for (auto& task : tasks) task.wait();
}

}  // namespace strovel
