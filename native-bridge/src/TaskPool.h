// TaskPool: runs each call or effect body in a task of the task facility, reusing idle tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <platform/concurrency/Task.h>

namespace native_bridge {

// One job: the work it does, and its handle, which cancels the task that runs the job, and only
// while it runs that job. A job of the bridge's own derives from it and carries its state in
// itself, so queuing it costs one allocation; start() wraps any callable.
// Threads: any.
class PooledJob {
 public:
  virtual ~PooledJob() = default;
  PooledJob(const PooledJob&) = delete;
  PooledJob& operator=(const PooledJob&) = delete;

  // Asks the job's task to stop; a job not yet started starts cancelled. The task is cancelled
  // under the job's lock, and the worker marks the job finished under the same lock, so a cancel
  // either reaches the task while it still runs this job or does nothing at all: a reused task
  // is never cancelled for a job it no longer runs.
  void cancel();

 protected:
  PooledJob() = default;

  // The work, run once in a worker's task. Handles to the job may outlive it (abort handlers,
  // effects), so it drops what it holds before it returns: whatever it leaves in the job lives
  // as long as the last handle.
  virtual void run() = 0;

 private:
  friend class TaskPool;
  std::mutex mutex_;
  platform::concurrency::Task<void> task_;  // guarded by mutex_; set while the job runs
  bool cancelRequested_ = false;            // guarded by mutex_
  bool finished_ = false;                   // guarded by mutex_
  // Guarded by the pool's lock while queued: the queue's hold on the job, and the next one.
  std::shared_ptr<PooledJob> queuedSelf_;
  PooledJob* next_ = nullptr;
};

// A thread is costly to start and to wake, and each task of the facility runs on its own thread,
// so the bridge keeps worker tasks and a queue of jobs they share. A worker that finishes a job
// takes the next queued one at once; an idle worker looks at the queue for a short while before
// it sleeps. submit() wakes or starts a worker only when no worker is awake and free to take the
// job, and a worker that takes a job while more wait makes sure another one is awake for them,
// so a job never waits behind a long one and a burst of short calls is served without a
// wake-up per call.
//
// A body runs inside a task (checkCancellation, sleepFor, runBlockingWork and child tasks behave
// as in any task); a worker whose job was cancelled ends afterwards instead of serving again, so
// every job starts in a task that was never cancelled. At most kMaxIdle workers sleep, and at
// most kMaxSpinning look at the queue without sleeping (fewer on a machine with few cores, where
// a spinning worker would take the time of the threads that feed it).
class TaskPool {
 public:
  static constexpr std::size_t kMaxIdle = 64;
  static constexpr std::size_t kMaxSpinning = 2;

  static TaskPool& shared();

  // Queues `job` for a worker, waking or starting one when none is free. Throws what starting a
  // thread throws (std::system_error) when a worker was needed and none could be started; the
  // job is then taken back without running. A job is submitted once.
  void submit(std::shared_ptr<PooledJob> job);

  // Queues `body` (a callable taking nothing) as a job of its own; throws as submit() does.
  template <class F>
  std::shared_ptr<PooledJob> start(F&& body) {
    auto job = std::make_shared<BodyJob<std::decay_t<F>>>(std::forward<F>(body));
    submit(job);
    return job;
  }

  // Waits until no job is queued or running, or until `deadline`; true when none is left.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

  // For tests: while set, submit() acts as if every worker were busy and no thread could be
  // started.
  void failThreadStartsForTesting(bool fail) { failThreadStarts_.store(fail); }

 private:
  template <class F>
  class BodyJob final : public PooledJob {
   public:
    explicit BodyJob(F body) : body_(std::move(body)) {}

   private:
    void run() override {
      F body = std::move(*body_);
      body_.reset();
      body();
    }
    std::optional<F> body_;
  };

  struct Worker;
  TaskPool();
  // Under the lock: a worker for the queue is needed; wakes a sleeper or marks one as starting.
  // Gives true when a thread must be started (outside the lock).
  bool claimWorkerLocked();
  void startWorker();
  void serve(const std::shared_ptr<Worker>& worker);
  // Under the lock: takes the next job; afterwards, if jobs remain and no worker is free, claims
  // one (the caller starts it when told so).
  std::shared_ptr<PooledJob> takeJobLocked(bool& mustStartWorker);
  void pushLocked(std::shared_ptr<PooledJob> job);
  // Under the lock: takes `job` back out of the queue; false when a worker has it already.
  bool unqueueLocked(PooledJob* job);
  void setQueuedLocked(std::size_t count);

  const std::size_t maxSpinning_;
  std::mutex mutex_;
  std::condition_variable sleepers_;    // idle workers wait here for a wake token
  std::condition_variable idle_;        // waitUntilIdle
  PooledJob* head_ = nullptr;           // guarded by mutex_: the queue, oldest first
  PooledJob* tail_ = nullptr;           // guarded by mutex_
  std::size_t queueLength_ = 0;         // guarded by mutex_
  std::atomic<std::size_t> queued_{0};  // queueLength_, read while spinning
  std::size_t spinning_ = 0;            // guarded: awake, free, looking at the queue
  std::size_t sleeping_ = 0;            // guarded: waiting on sleepers_
  std::size_t wakeTokens_ = 0;          // guarded: sleepers told to wake
  std::size_t starting_ = 0;            // guarded: threads started, not yet serving
  std::size_t unfinished_ = 0;          // guarded: jobs queued or running
  std::atomic<bool> failThreadStarts_{false};
};

}  // namespace native_bridge
