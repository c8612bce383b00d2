// WorkerQueue: runs queued jobs on at most a fixed number of named worker threads, and waits for
// all of them to finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::concurrency {

// Jobs start by priority, the highest first, and in the order they were added among equals, at most
// `maxConcurrent` at once, each on one of the queue's threads ("<name>-<n>", cut to 15 bytes),
// started on demand and kept until the queue ends. A job's exception is written to standard error
// and the queue goes on.
//
// Threads: add() and waitUntilAllFinished() from any thread but the queue's own. The destructor
// waits for every job, then joins the threads.
//
//   WorkerQueue reads("scan-ocr", 6);
//   reads.add([=] { readBand(band); });
//   reads.waitUntilAllFinished();
class WorkerQueue {
 public:
  // REQUIRES: maxConcurrent >= 1.
  WorkerQueue(std::string name, int64_t maxConcurrent);
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  void add(std::function<void()> job, int64_t priority = 0);
  // Returns once every job added before and during the wait has finished.
  void waitUntilAllFinished();
  int64_t maxConcurrent() const { return maxConcurrent_; }

 private:
  void workerMain(int64_t index);

  const std::string name_;
  const int64_t maxConcurrent_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  struct Queued {
    int64_t priority;
    std::function<void()> job;
  };
  std::deque<Queued> jobs_;           // guarded by mutex_
  int64_t running_ = 0;               // guarded by mutex_
  int64_t idleWorkers_ = 0;           // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
};

}  // namespace platform::concurrency
