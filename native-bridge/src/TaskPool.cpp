#include "TaskPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <sched.h>

#include <native_bridge/BriefLock.h>

namespace native_bridge {

using platform::concurrency::Task;

void PooledJob::cancel() {
  std::lock_guard lock(mutex_);
  cancelRequested_ = true;
  if (finished_ || !task_.valid()) return;
  task_.cancel();
}

struct TaskPool::Worker {
  std::mutex mutex;
  std::condition_variable ready;
  Task<void> self;  // guarded by mutex; set once the task exists
};

namespace {
// A free worker looks for its next job this long before it sleeps: under load the next call
// usually comes within it, and taking it then needs no wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(250);
// Unless a yield took longer than this: then the machine has no core to spare, and the worker
// sleeps rather than take turns with the threads that feed it (see the reader's spin).
constexpr auto kYieldedAway = std::chrono::microseconds(30);

// The cores this process may run on.
std::size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

TaskPool::TaskPool()
    // The reader and the client that feeds it need a core each; on fewer than four cores a
    // second spinning worker would only take turns with them.
    : maxSpinning_(usableCores() >= 4 ? kMaxSpinning : 1) {}

TaskPool& TaskPool::shared() {
  static TaskPool* pool = new TaskPool();  // never destroyed: workers may outlive main
  return *pool;
}

bool TaskPool::claimWorkerLocked() {
  if (sleeping_ > wakeTokens_) {
    ++wakeTokens_;
    sleepers_.notify_one();
    return false;
  }
  ++starting_;
  return true;
}

void TaskPool::setQueuedLocked(std::size_t count) {
  queueLength_ = count;
  queued_.store(count, std::memory_order_release);
}

void TaskPool::pushLocked(std::shared_ptr<PooledJob> job) {
  PooledJob* raw = job.get();
  raw->next_ = nullptr;
  raw->queuedSelf_ = std::move(job);
  if (tail_ != nullptr) {
    tail_->next_ = raw;
  } else {
    head_ = raw;
  }
  tail_ = raw;
  setQueuedLocked(queueLength_ + 1);
}

bool TaskPool::unqueueLocked(PooledJob* job) {
  PooledJob* previous = nullptr;
  for (PooledJob* at = head_; at != nullptr; previous = at, at = at->next_) {
    if (at != job) continue;
    (previous != nullptr ? previous->next_ : head_) = at->next_;
    if (tail_ == at) tail_ = previous;
    at->next_ = nullptr;
    setQueuedLocked(queueLength_ - 1);
    return true;
  }
  return false;
}

void TaskPool::submit(std::shared_ptr<PooledJob> job) {
  PooledJob* raw = job.get();
  bool mustStartWorker = false;
  std::shared_ptr<PooledJob> keep = job;  // the queue's hold may go to a worker at once
  {
    BriefLockGuard lock(mutex_);
    if (failThreadStarts_.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "a thread could not be started");
    }
    pushLocked(std::move(job));
    ++unfinished_;
    if (spinning_ + wakeTokens_ + starting_ == 0) mustStartWorker = claimWorkerLocked();
  }
  if (!mustStartWorker) return;
  try {
    startWorker();
  } catch (...) {
    std::shared_ptr<PooledJob> taken;  // dropped outside the lock
    {
      BriefLockGuard lock(mutex_);
      // A worker that finished meanwhile may have taken it: then it runs after all.
      if (!unqueueLocked(raw)) return;
      taken = std::move(raw->queuedSelf_);
      if (--unfinished_ == 0) idle_.notify_all();
    }
    throw;
  }
}

void TaskPool::startWorker() {
  auto worker = std::make_shared<Worker>();
  Task<void> task;
  try {
    task =
        platform::concurrency::startDetachedTask([this, worker] { serve(worker); }, "bridge-task");
  } catch (...) {
    BriefLockGuard lock(mutex_);
    --starting_;
    throw;
  }
  {
    std::lock_guard lock(worker->mutex);
    worker->self = std::move(task);
  }
  worker->ready.notify_one();
}

std::shared_ptr<PooledJob> TaskPool::takeJobLocked(bool& mustStartWorker) {
  PooledJob* raw = head_;
  head_ = raw->next_;
  if (head_ == nullptr) tail_ = nullptr;
  raw->next_ = nullptr;
  setQueuedLocked(queueLength_ - 1);
  mustStartWorker = false;
  if (head_ != nullptr && spinning_ + wakeTokens_ + starting_ == 0) {
    mustStartWorker = claimWorkerLocked();
  }
  return std::move(raw->queuedSelf_);
}

bool TaskPool::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return unfinished_ == 0; });
}

void TaskPool::serve(const std::shared_ptr<Worker>& worker) {
  Task<void> self;
  {
    std::unique_lock lock(worker->mutex);
    worker->ready.wait(lock, [&] { return worker->self.valid(); });
    self = worker->self;
  }
  std::unique_lock lock = briefUniqueLock(mutex_);
  --starting_;
  for (;;) {
    if (head_ == nullptr && spinning_ < maxSpinning_) {
      ++spinning_;
      lock.unlock();
      auto now = std::chrono::steady_clock::now();
      auto spinUntil = now + kSpinTime;
      while (queued_.load(std::memory_order_acquire) == 0 && now < spinUntil) {
        auto before = now;
        std::this_thread::yield();
        now = std::chrono::steady_clock::now();
        if (now - before > kYieldedAway) break;  // others want the core: sleep instead
      }
      lock = briefUniqueLock(mutex_);
      --spinning_;
    }
    if (head_ == nullptr) {
      if (sleeping_ >= kMaxIdle) return;
      ++sleeping_;
      sleepers_.wait(lock, [&] { return wakeTokens_ > 0; });
      --sleeping_;
      --wakeTokens_;
      if (head_ == nullptr) continue;  // a spinning worker took it first
    }
    bool mustStartWorker;
    std::shared_ptr<PooledJob> job = takeJobLocked(mustStartWorker);
    lock.unlock();
    if (mustStartWorker) {
      try {
        startWorker();
      } catch (...) {
        // The jobs still queued go to the next worker that finishes.
      }
    }
    bool cancelNow;
    {
      std::lock_guard jobLock(job->mutex_);
      job->task_ = self;
      cancelNow = job->cancelRequested_;
    }
    if (cancelNow) self.cancel();
    try {
      job->run();  // bodies catch their own failures; this keeps the pool whole if one does not
    } catch (...) {
    }
    {
      std::lock_guard jobLock(job->mutex_);
      job->finished_ = true;
      job->task_ = Task<void>();
    }
    job.reset();
    lock = briefUniqueLock(mutex_);
    if (--unfinished_ == 0) idle_.notify_all();
    if (self.isCancelled()) return;  // a cancelled task never serves again
  }
}

}  // namespace native_bridge
