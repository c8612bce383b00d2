#include <platform/concurrency/RepeatingTimer.h>
#include <platform/concurrency/ThreadName.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::concurrency {

struct RepeatingTimer::State {
  SerialQueue* queue = nullptr;
  std::chrono::steady_clock::duration interval{};
  std::function<void()> handler;  // called only on the queue
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;  // guarded by mutex
  bool pending = false;    // a run is queued and has not started; guarded by mutex
  std::thread thread;

  bool isCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

namespace {

void queueRun(const std::shared_ptr<RepeatingTimer::State>& state) {
  state->queue->async([state] {
    {
      std::lock_guard lock(state->mutex);
      state->pending = false;
      if (state->cancelled) return;
    }
    state->handler();
  });
}

}  // namespace

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::steady_clock::duration interval,
                               std::function<void()> handler)
    : state_(std::make_shared<State>()) {
  state_->queue = &queue;
  state_->interval = interval;
  state_->handler = std::move(handler);
  state_->thread = std::thread([state = state_] {
    setCurrentThreadName("timer");
    auto deadline = std::chrono::steady_clock::now();
    std::unique_lock lock(state->mutex);
    while (!state->cancelled) {
      if (!state->pending) {
        state->pending = true;
        lock.unlock();
        queueRun(state);
        lock.lock();
      }
      // The next deadline after now, skipping those already past.
      auto now = std::chrono::steady_clock::now();
      deadline += state->interval;
      if (deadline <= now) {
        auto behind = (now - deadline) / state->interval + 1;
        deadline += behind * state->interval;
      }
      state->wake.wait_until(lock, deadline, [&] { return state->cancelled; });
    }
  });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) {
    state_->thread.join();
  }
}

}  // namespace platform::concurrency
