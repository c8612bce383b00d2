#include "TaskPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <native_bridge/BriefLock.h>
#include <platform/concurrency/LookBeforeSleeping.h>
#include <platform/concurrency/Parallelism.h>
#include <platform/concurrency/ThreadName.h>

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
  // Guarded by the pool's lock while the worker runs a job: when it took it, and its neighbours
  // in the pool's list of busy workers.
  std::chrono::steady_clock::time_point startedAt;
  Worker* previousBusy = nullptr;
  Worker* nextBusy = nullptr;
};

namespace {
// A free worker looks for its next job this long before it sleeps: under load the next call
// usually comes within it, and taking it then needs no wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(250);
// The watcher rests after this many looks in a row found no job waiting on busy workers.
constexpr int kIdleLooks = 20;

// The cores this process may run on.
std::size_t usableCores() {
  return std::max<std::size_t>(1, platform::concurrency::usableParallelism());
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

void TaskPool::claimWorkerLocked(Wakes& wakes) {
  if (sleeping_ > wakeTokens_) {
    ++wakeTokens_;
    ++wakes.sleepers;
  } else {
    ++starting_;
    ++wakes.starts;
  }
}

void TaskPool::provideLocked(std::chrono::steady_clock::time_point now, Wakes& wakes) {
  if (head_ == nullptr || spinning_ + wakeTokens_ + starting_ != 0) return;
  // The newest busy worker is likely to take the job before a sleeper could wake; the watcher
  // sees to it if it does not.
  if (busyTail_ != nullptr && now - busyTail_->startedAt < patience_) {
    watchWanted_ = true;
    if (!watchArmed_) {
      watchArmed_ = true;
      idleLooks_ = 0;
      wakes.watcher = true;
      wakes.startWatcher = !watcherStarted_;
      watcherStarted_ = true;
    }
    return;
  }
  claimWorkerLocked(wakes);
}

void TaskPool::perform(const Wakes& wakes) {
  for (std::size_t i = 0; i < wakes.sleepers; ++i) sleepers_.notify_one();
  if (wakes.startWatcher) {
    try {
      std::thread([this] { watch(); }).detach();
    } catch (...) {
      // Without a watcher every job waiting on busy workers gets a worker of its own.
      Wakes fallback;
      {
        BriefLockGuard lock(mutex_);
        watcherStarted_ = false;
        watchArmed_ = false;
        for (PooledJob* at = head_; at != nullptr; at = at->next_) claimWorkerLocked(fallback);
      }
      perform(fallback);
    }
  } else if (wakes.watcher) {
    watcherWake_.notify_one();
  }
  for (std::size_t i = 0; i < wakes.starts; ++i) {
    try {
      startWorker();
    } catch (...) {
      BriefLockGuard lock(mutex_);
      starting_ -= wakes.starts - i - 1;  // the claims not tried (startWorker gave back its own)
      throw;
    }
  }
}

bool TaskPool::queueOutgrowsWorkersLocked() const {
  return spinning_ + wakeTokens_ + starting_ == 0 &&
         queueLength_ > kQueuedPerBusyWorker * busyCount_;
}

void TaskPool::provideAndUnlock(std::unique_lock<std::mutex>& lock,
                                std::chrono::steady_clock::time_point now) {
  Wakes wakes;
  if (queueOutgrowsWorkersLocked()) {
    claimWorkerLocked(wakes);
  } else {
    provideLocked(now, wakes);
  }
  lock.unlock();
  try {
    perform(wakes);
  } catch (...) {
    // The jobs still queued go to the next worker that finishes, or to the watcher.
  }
}

void TaskPool::setQueuedLocked(std::size_t count) {
  queueLength_ = count;
  queued_.store(count, std::memory_order_release);
}

void TaskPool::pushLocked(std::shared_ptr<PooledJob> job,
                          std::chrono::steady_clock::time_point now) {
  PooledJob* raw = job.get();
  raw->next_ = nullptr;
  raw->queuedAt_ = now;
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

void TaskPool::markBusyLocked(Worker& worker, std::chrono::steady_clock::time_point now) {
  worker.startedAt = now;
  worker.nextBusy = nullptr;
  worker.previousBusy = busyTail_;
  (busyTail_ != nullptr ? busyTail_->nextBusy : busyHead_) = &worker;
  busyTail_ = &worker;
  ++busyCount_;
}

void TaskPool::markFreeLocked(Worker& worker) {
  (worker.previousBusy != nullptr ? worker.previousBusy->nextBusy : busyHead_) = worker.nextBusy;
  (worker.nextBusy != nullptr ? worker.nextBusy->previousBusy : busyTail_) = worker.previousBusy;
  worker.previousBusy = worker.nextBusy = nullptr;
  --busyCount_;
}

void TaskPool::submit(std::shared_ptr<PooledJob> job) {
  PooledJob* raw = job.get();
  Wakes wakes;
  std::shared_ptr<PooledJob> keep = job;  // the queue's hold may go to a worker at once
  {
    BriefLockGuard lock(mutex_);
    if (failThreadStarts_.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "a thread could not be started");
    }
    auto now = std::chrono::steady_clock::now();
    pushLocked(std::move(job), now);
    ++unfinished_;
    provideLocked(now, wakes);
  }
  try {
    perform(wakes);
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

std::shared_ptr<PooledJob> TaskPool::takeJobLocked() {
  PooledJob* raw = head_;
  head_ = raw->next_;
  if (head_ == nullptr) tail_ = nullptr;
  raw->next_ = nullptr;
  setQueuedLocked(queueLength_ - 1);
  return std::move(raw->queuedSelf_);
}

void TaskPool::watch() {
  platform::concurrency::setCurrentThreadName("bridge-watch");
  std::unique_lock lock = briefUniqueLock(mutex_);
  for (;;) {
    watcherWake_.wait(lock, [&] { return watchArmed_; });
    watcherWake_.wait_for(lock, patience_);
    auto now = std::chrono::steady_clock::now();
    Wakes wakes;
    // A worker for every job that has waited on the busy ones for a while and has none coming.
    std::size_t coming = spinning_ + wakeTokens_ + starting_;
    for (PooledJob* at = head_; at != nullptr && now - at->queuedAt_ >= patience_; at = at->next_) {
      if (coming > 0) {
        --coming;
      } else {
        claimWorkerLocked(wakes);
      }
    }
    if (watchWanted_ || head_ != nullptr) {
      idleLooks_ = 0;
    } else if (++idleLooks_ >= kIdleLooks) {
      watchArmed_ = false;
    }
    watchWanted_ = false;
    if (wakes.sleepers + wakes.starts == 0) continue;
    lock.unlock();
    try {
      perform(wakes);
    } catch (...) {
      // The jobs still queued go to the next worker that finishes, or to the next look.
    }
    lock = briefUniqueLock(mutex_);
  }
}

void TaskPool::setPatienceForTesting(std::chrono::microseconds patience) {
  {
    BriefLockGuard lock(mutex_);
    patience_ = patience;
  }
  watcherWake_.notify_all();  // a watcher between looks waits with the new patience from now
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
      platform::concurrency::lookBeforeSleeping(
          kSpinTime, [&] { return queued_.load(std::memory_order_acquire) != 0; });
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
    std::shared_ptr<PooledJob> job = takeJobLocked();
    auto now = std::chrono::steady_clock::now();
    markBusyLocked(*worker, now);
    // Jobs still queued wait on this worker and the other busy ones, or get one of their own.
    provideAndUnlock(lock, now);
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
    markFreeLocked(*worker);
    if (--unfinished_ == 0) idle_.notify_all();
    if (self.isCancelled()) {
      // A cancelled task never serves again: what waits on it goes to another worker.
      provideAndUnlock(lock, std::chrono::steady_clock::now());
      return;
    }
  }
}

}  // namespace native_bridge
