// TaskPool: runs each call or effect body in a task of the task facility, reusing idle tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/concurrency/Task.h>

namespace native_bridge {

// One job's handle: cancels the task that runs the job, and only while it runs that job.
// Threads: any.
class PooledJob {
 public:
  // Asks the job's task to stop; a job not yet started starts cancelled. After the job has
  // ended it does nothing, so a reused task is never cancelled for a job it no longer runs.
  void cancel();

 private:
  friend class TaskPool;
  std::function<void()> body_;  // moved out when the job starts
  std::mutex mutex_;
  platform::concurrency::Task<void> task_;  // guarded by mutex_; set when the job starts
  bool cancelRequested_ = false;            // guarded by mutex_
  bool finished_ = false;                   // guarded by mutex_
};

// A thread is costly to start and each task of the facility runs on its own thread, so the
// bridge keeps idle worker tasks and hands each new body to one of them. A body runs inside a
// task (checkCancellation, sleepFor, runBlockingWork and child tasks behave as in any task);
// a worker whose job was cancelled ends afterwards instead of serving again, so every job
// starts in a task that was never cancelled. At most kMaxIdle workers wait for work.
class TaskPool {
 public:
  static constexpr std::size_t kMaxIdle = 64;

  static TaskPool& shared();

  // Hands `body` to an idle worker, or starts a worker for it.
  std::shared_ptr<PooledJob> start(std::function<void()> body);

 private:
  struct Worker;
  void startWorker(std::shared_ptr<PooledJob> job);
  void serve(const std::shared_ptr<Worker>& worker);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Worker>> idle_;  // guarded by mutex_: workers waiting for a job
};

}  // namespace native_bridge
