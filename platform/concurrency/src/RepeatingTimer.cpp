#include <platform/concurrency/RepeatingTimer.h>
#include <platform/concurrency/ThreadName.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::concurrency {

struct RepeatingTimer::State {
  SerialQueue* queue = nullptr;
  std::chrono::steady_clock::duration interval{};
  std::function<void()> handler;  // called only on the queue
  std::mutex mutex;
  bool cancelled = false;  // guarded by mutex
  bool pending = false;    // a run is queued and has not started; guarded by mutex
};

namespace {

using Clock = std::chrono::steady_clock;
using State = RepeatingTimer::State;

void queueRun(const std::shared_ptr<State>& state) {
  state->queue->async([state] {
    {
      std::lock_guard lock(state->mutex);
      state->pending = false;
      if (state->cancelled) return;
    }
    state->handler();
  });
}

// The one thread of every timer ("timer"): it sleeps until the earliest deadline, queues the
// runs that are due and gives each its next deadline, so that a process keeps one thread
// however many timers run. Made on first use, never destroyed (timers may run until the end).
class Timers {
 public:
  static Timers& shared() {
    static Timers* timers = new Timers();
    return *timers;
  }

  // Due at once, then every interval after that.
  std::uint64_t add(std::shared_ptr<State> state) {
    std::uint64_t key = 0;
    {
      std::lock_guard lock(mutex_);
      key = nextKey_++;
      const Clock::time_point now = Clock::now();
      due_.emplace(Entry{now, key}, std::move(state));
      deadlines_.emplace(key, now);
      if (!started_) {
        started_ = true;
        std::thread([this] { serve(); }).detach();
      }
    }
    wake_.notify_one();
    return key;
  }

  // Forgets the timer of `key`; nothing of it is queued from then on.
  void remove(std::uint64_t key) {
    std::shared_ptr<State> removed;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    auto deadline = deadlines_.find(key);
    if (deadline == deadlines_.end()) return;
    auto it = due_.find(Entry{deadline->second, key});
    if (it != due_.end()) {
      removed = std::move(it->second);
      due_.erase(it);
    }
    deadlines_.erase(deadline);
  }

 private:
  struct Entry {
    Clock::time_point deadline;
    std::uint64_t key;
    friend bool operator<(const Entry& a, const Entry& b) {
      return a.deadline != b.deadline ? a.deadline < b.deadline : a.key < b.key;
    }
  };

  Timers() = default;

  void serve() {
    setCurrentThreadName("timer");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        wake_.wait(lock, [&] { return !due_.empty(); });
        continue;
      }
      const Clock::time_point earliest = due_.begin()->first.deadline;
      if (Clock::now() < earliest) {
        wake_.wait_until(lock, earliest);
        continue;
      }
      auto node = due_.extract(due_.begin());
      const std::shared_ptr<State>& state = node.mapped();
      bool cancelled = false;
      bool queue = false;
      {
        std::lock_guard stateLock(state->mutex);
        cancelled = state->cancelled;
        // A run still waiting on the queue is not queued a second time.
        if (!cancelled && !state->pending) state->pending = queue = true;
      }
      if (cancelled) {
        // Its last holder may be this: the handler goes outside the lock.
        deadlines_.erase(node.key().key);
        std::shared_ptr<State> dropped = std::move(node.mapped());
        lock.unlock();
        dropped.reset();
        lock.lock();
        continue;
      }
      if (queue) queueRun(state);
      // The next deadline after now, skipping those already past.
      const Clock::time_point now = Clock::now();
      Clock::time_point next = node.key().deadline + state->interval;
      if (next <= now) next += ((now - next) / state->interval + 1) * state->interval;
      node.key().deadline = next;
      deadlines_[node.key().key] = next;
      due_.insert(std::move(node));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Entry, std::shared_ptr<State>> due_;  // guarded by mutex_: every timer, by deadline
  std::map<std::uint64_t, Clock::time_point> deadlines_;  // guarded by mutex_: each one's, by key
  std::uint64_t nextKey_ = 1;                             // guarded by mutex_
  bool started_ = false;                                  // guarded by mutex_
};

}  // namespace

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::steady_clock::duration interval,
                               std::function<void()> handler)
    : state_(std::make_shared<State>()) {
  state_->queue = &queue;
  state_->interval = interval;
  state_->handler = std::move(handler);
  key_ = Timers::shared().add(state_);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
  }
  Timers::shared().remove(key_);
}

}  // namespace platform::concurrency
