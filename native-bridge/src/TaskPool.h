// TaskPool: runs each call or effect body in a task of the task facility, reusing idle tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <platform/concurrency/Task.h>

namespace native_bridge {

// One job's handle: cancels the task that runs the job, and only while it runs that job.
// Threads: any.
class PooledJob {
 public:
  // Asks the job's task to stop; a job not yet started starts cancelled. The task is cancelled
  // under the job's lock, and the worker marks the job finished under the same lock, so a cancel
  // either reaches the task while it still runs this job or does nothing at all: a reused task
  // is never cancelled for a job it no longer runs.
  void cancel();

 private:
  friend class TaskPool;
  std::function<void()> body_;  // moved out when the job starts
  std::mutex mutex_;
  platform::concurrency::Task<void> task_;  // guarded by mutex_; set while the job runs
  bool cancelRequested_ = false;            // guarded by mutex_
  bool finished_ = false;                   // guarded by mutex_
};

// A thread is costly to start and to wake, and each task of the facility runs on its own thread,
// so the bridge keeps worker tasks and a queue of jobs they share. A worker that finishes a job
// takes the next queued one at once; an idle worker looks at the queue for a short while before
// it sleeps. start() wakes or starts a worker only when no worker is awake and free to take the
// job, and a worker that takes a job while more wait makes sure another one is awake for them,
// so a job never waits behind a long one and a burst of short calls is served without a
// wake-up per call.
//
// A body runs inside a task (checkCancellation, sleepFor, runBlockingWork and child tasks behave
// as in any task); a worker whose job was cancelled ends afterwards instead of serving again, so
// every job starts in a task that was never cancelled. At most kMaxIdle workers sleep, and at
// most kMaxSpinning look at the queue without sleeping.
class TaskPool {
 public:
  static constexpr std::size_t kMaxIdle = 64;
  static constexpr std::size_t kMaxSpinning = 2;

  static TaskPool& shared();

  // Queues `body` for a worker, waking or starting one when none is free. Throws what starting a
  // thread throws (std::system_error) when a worker was needed and none could be started; the
  // body is then dropped without running.
  std::shared_ptr<PooledJob> start(std::function<void()> body);

  // Waits until no job is queued or running, or until `deadline`; true when none is left.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

  // For tests: while set, start() acts as if every worker were busy and no thread could be
  // started.
  void failThreadStartsForTesting(bool fail) { failThreadStarts_.store(fail); }

 private:
  struct Worker;
  // Under the lock: a worker for the queue is needed; wakes a sleeper or marks one as starting.
  // Gives true when a thread must be started (outside the lock).
  bool claimWorkerLocked();
  void startWorker();
  void serve(const std::shared_ptr<Worker>& worker);
  // Under the lock: takes the next job; afterwards, if jobs remain and no worker is free, claims
  // one (the caller starts it when told so).
  std::shared_ptr<PooledJob> takeJobLocked(bool& mustStartWorker);
  void finishJob();

  std::mutex mutex_;
  std::condition_variable sleepers_;              // idle workers wait here for a wake token
  std::condition_variable idle_;                  // waitUntilIdle
  std::deque<std::shared_ptr<PooledJob>> queue_;  // guarded by mutex_
  std::atomic<std::size_t> queued_{0};            // queue_.size(), read while spinning
  std::size_t spinning_ = 0;                      // guarded: awake, free, looking at the queue
  std::size_t sleeping_ = 0;                      // guarded: waiting on sleepers_
  std::size_t wakeTokens_ = 0;                    // guarded: sleepers told to wake
  std::size_t starting_ = 0;                      // guarded: threads started, not yet serving
  std::size_t unfinished_ = 0;                    // guarded: jobs queued or running
  std::atomic<bool> failThreadStarts_{false};
};

}  // namespace native_bridge
