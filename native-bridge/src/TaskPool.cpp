#include "TaskPool.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace native_bridge {

using platform::concurrency::Task;

void PooledJob::cancel() {
  Task<void> task;
  {
    std::lock_guard lock(mutex_);
    cancelRequested_ = true;
    if (finished_ || !task_.valid()) return;
    task = task_;
  }
  task.cancel();
}

struct TaskPool::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<PooledJob> job;   // guarded by mutex
  Task<void> self;                  // guarded by mutex; set once the task exists
  bool sleeping = false;            // guarded by mutex: waiting on `wake`
  std::atomic<bool> hasJob{false};  // set with job, for the spin before sleeping
};

namespace {
// A worker that just finished looks for its next job this long before it sleeps: under load the
// next call usually comes within it, and handing it over then needs no wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(250);
}  // namespace

TaskPool& TaskPool::shared() {
  static TaskPool* pool = new TaskPool();  // never destroyed: workers may outlive main
  return *pool;
}

std::shared_ptr<PooledJob> TaskPool::start(std::function<void()> body) {
  auto job = std::make_shared<PooledJob>();
  job->body_ = std::move(body);
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (worker) {
    bool sleeping;
    {
      std::lock_guard lock(worker->mutex);
      worker->job = job;
      worker->hasJob.store(true, std::memory_order_release);
      sleeping = worker->sleeping;
    }
    if (sleeping) worker->wake.notify_one();
  } else {
    startWorker(job);
  }
  return job;
}

void TaskPool::startWorker(std::shared_ptr<PooledJob> job) {
  auto worker = std::make_shared<Worker>();
  worker->job = std::move(job);
  worker->hasJob.store(true, std::memory_order_relaxed);
  Task<void> task =
      platform::concurrency::startDetachedTask([this, worker] { serve(worker); }, "bridge-task");
  {
    std::lock_guard lock(worker->mutex);
    worker->self = std::move(task);
  }
  worker->wake.notify_one();
}

void TaskPool::serve(const std::shared_ptr<Worker>& worker) {
  for (;;) {
    std::shared_ptr<PooledJob> job;
    Task<void> self;
    auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    while (!worker->hasJob.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spinUntil) {
      std::this_thread::yield();
    }
    {
      std::unique_lock lock(worker->mutex);
      worker->sleeping = true;
      worker->wake.wait(lock, [&] { return worker->job != nullptr && worker->self.valid(); });
      worker->sleeping = false;
      worker->hasJob.store(false, std::memory_order_relaxed);
      job = std::move(worker->job);
      self = worker->self;
    }
    bool cancelNow;
    {
      std::lock_guard lock(job->mutex_);
      job->task_ = self;
      cancelNow = job->cancelRequested_;
    }
    if (cancelNow) self.cancel();
    std::function<void()> body = std::move(job->body_);
    body();  // bodies catch their own failures
    body = nullptr;
    {
      std::lock_guard lock(job->mutex_);
      job->finished_ = true;
      job->task_ = Task<void>();
    }
    job.reset();
    if (self.isCancelled()) return;  // a cancelled task never serves again
    std::lock_guard lock(mutex_);
    if (idle_.size() >= kMaxIdle) return;
    idle_.push_back(worker);
  }
}

}  // namespace native_bridge
