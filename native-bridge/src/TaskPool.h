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
  // Guarded by the pool's lock while queued: the queue's hold on the job, the next one, and when
  // it was queued.
  std::shared_ptr<PooledJob> queuedSelf_;
  PooledJob* next_ = nullptr;
  std::chrono::steady_clock::time_point queuedAt_;
};

// A thread is costly to start and to wake, and each task of the facility runs on its own thread,
// so the bridge keeps worker tasks and a queue of jobs they share. A worker that finishes a job
// takes the next queued one at once; an idle worker looks at the queue for a short while before
// it sleeps. A queued job needs no wake-up while a worker is awake and free, or while a busy
// worker started its job less than kPatience ago: short jobs end sooner than a sleeper wakes, so
// a burst of short calls is served by the workers already awake. Otherwise (every busy worker
// has run for a while, or none is busy) a sleeper is woken or a worker started at once. Nor
// does a deep queue wait on the busy workers alone: a worker that takes a job and leaves more
// than kQueuedPerBusyWorker jobs queued for each busy one wakes or starts another (the worker,
// not the thread that queues, so that queuing stays cheap). A job
// never waits behind long ones for more than about two kPatience: while jobs are queued behind
// busy workers a watcher looks at the queue every kPatience and wakes a worker for every job that
// has waited that long.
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
  static constexpr std::chrono::microseconds kPatience{200};
  // Short jobs queued behind each busy worker before one more is woken: about as long as a
  // sleeper takes to wake.
  static constexpr std::size_t kQueuedPerBusyWorker = 8;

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
  // For tests: how long a busy worker counts as about to end, and how long a job waits before
  // the watcher wakes a worker for it (kPatience unless set).
  void setPatienceForTesting(std::chrono::microseconds patience);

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
  // What a change of the queue asks for, done once the lock is let go: sleepers to wake, workers
  // to start, the watcher to wake.
  struct Wakes {
    std::size_t sleepers = 0;
    std::size_t starts = 0;
    bool watcher = false;
    bool startWatcher = false;  // its thread, the first time it is needed
  };
  TaskPool();
  // Under the lock: one more worker for the queue: a sleeper told to wake, or a thread to start.
  void claimWorkerLocked(Wakes& wakes);
  // Under the lock, after a job was queued or taken, or a worker left: what the queue needs
  // (see the class comment).
  void provideLocked(std::chrono::steady_clock::time_point now, Wakes& wakes);
  // Under the lock: more jobs wait than the busy workers and those coming take soon.
  bool queueOutgrowsWorkersLocked() const;
  // Outside the lock. Throws what starting a thread throws, after doing the rest.
  void perform(const Wakes& wakes);
  // A worker's provideLocked(): done once `lock` (the pool's) is let go; a thread that cannot be
  // started leaves the jobs to the next worker that finishes, or to the watcher.
  void provideAndUnlock(std::unique_lock<std::mutex>& lock,
                        std::chrono::steady_clock::time_point now);
  void startWorker();
  void serve(const std::shared_ptr<Worker>& worker);
  // The watcher's thread (see the class comment).
  void watch();
  // Under the lock: takes the next job.
  std::shared_ptr<PooledJob> takeJobLocked();
  void pushLocked(std::shared_ptr<PooledJob> job, std::chrono::steady_clock::time_point now);
  // Under the lock: takes `job` back out of the queue; false when a worker has it already.
  bool unqueueLocked(PooledJob* job);
  void setQueuedLocked(std::size_t count);
  void markBusyLocked(Worker& worker, std::chrono::steady_clock::time_point now);
  void markFreeLocked(Worker& worker);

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
  Worker* busyHead_ = nullptr;          // guarded: workers running a job, oldest start first
  Worker* busyTail_ = nullptr;          // guarded
  std::size_t busyCount_ = 0;           // guarded: the workers in that list
  std::chrono::microseconds patience_{kPatience};  // guarded
  std::condition_variable watcherWake_;  // the watcher waits here while disarmed, and between looks
  bool watcherStarted_ = false;          // guarded: its thread runs
  bool watchArmed_ = false;              // guarded: the watcher looks every patience_
  bool watchWanted_ = false;  // guarded: a job waited on busy workers since the last look
  int idleLooks_ = 0;         // guarded: looks in a row that found nothing to watch
  std::atomic<bool> failThreadStarts_{false};
};

}  // namespace native_bridge
