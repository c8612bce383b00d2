#include "TaskPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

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
}  // namespace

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

std::shared_ptr<PooledJob> TaskPool::start(std::function<void()> body) {
  auto job = std::make_shared<PooledJob>();
  job->body_ = std::move(body);
  bool mustStartWorker = false;
  {
    std::lock_guard lock(mutex_);
    if (failThreadStarts_.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "a thread could not be started");
    }
    queue_.push_back(job);
    queued_.store(queue_.size(), std::memory_order_release);
    ++unfinished_;
    if (spinning_ + wakeTokens_ + starting_ == 0) mustStartWorker = claimWorkerLocked();
  }
  if (!mustStartWorker) return job;
  try {
    startWorker();
  } catch (...) {
    std::lock_guard lock(mutex_);
    auto it = std::find(queue_.begin(), queue_.end(), job);
    // A worker that finished meanwhile may have taken it: then it runs after all.
    if (it == queue_.end()) return job;
    queue_.erase(it);
    queued_.store(queue_.size(), std::memory_order_release);
    --unfinished_;
    if (unfinished_ == 0) idle_.notify_all();
    throw;
  }
  return job;
}

void TaskPool::startWorker() {
  auto worker = std::make_shared<Worker>();
  Task<void> task;
  try {
    task =
        platform::concurrency::startDetachedTask([this, worker] { serve(worker); }, "bridge-task");
  } catch (...) {
    std::lock_guard lock(mutex_);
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
  auto job = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_release);
  mustStartWorker = false;
  if (!queue_.empty() && spinning_ + wakeTokens_ + starting_ == 0) {
    mustStartWorker = claimWorkerLocked();
  }
  return job;
}

void TaskPool::finishJob() {
  std::lock_guard lock(mutex_);
  if (--unfinished_ == 0) idle_.notify_all();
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
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    if (queue_.empty() && spinning_ < kMaxSpinning) {
      ++spinning_;
      lock.unlock();
      auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
      while (queued_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < spinUntil) {
        std::this_thread::yield();
      }
      lock.lock();
      --spinning_;
    }
    if (queue_.empty()) {
      if (sleeping_ >= kMaxIdle) return;
      ++sleeping_;
      sleepers_.wait(lock, [&] { return wakeTokens_ > 0; });
      --sleeping_;
      --wakeTokens_;
      if (queue_.empty()) continue;  // a spinning worker took it first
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
    std::function<void()> body = std::move(job->body_);
    try {
      body();  // bodies catch their own failures; this keeps the pool whole if one does not
    } catch (...) {
    }
    body = nullptr;
    {
      std::lock_guard jobLock(job->mutex_);
      job->finished_ = true;
      job->task_ = Task<void>();
    }
    job.reset();
    finishJob();
    if (self.isCancelled()) return;  // a cancelled task never serves again
    lock.lock();
  }
}

}  // namespace native_bridge
