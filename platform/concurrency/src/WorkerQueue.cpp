/*
 * Runs jobs, higher priority first, on threads started on demand up to a limit. add puts a job in
 * its place in line and may start a thread; workers take from the front and run jobs with the
 * mutex released. The destructor waits for all jobs to end, then stops and joins the workers.
 */
#include "platform/concurrency/WorkerQueue.h"

#include <cstdio>
#include <exception>
#include <iterator>

#include "platform/concurrency/ThreadName.h"

namespace platform::concurrency {

WorkerQueue::WorkerQueue(std::string name, int64_t maxConcurrent)
    : name_(std::move(name)), maxConcurrent_(maxConcurrent < 1 ? 1 : maxConcurrent) {}

WorkerQueue::~WorkerQueue() {
  waitUntilAllFinished();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Joined only after the mutex is released, since each worker needs it to leave its wait.
    threads.swap(threads_);
  }
  queued_.notify_all();
  for (std::thread& t : threads) t.join();
}

void WorkerQueue::add(std::function<void()> job, int64_t priority) {
  {
    std::lock_guard lock(mutex_);
    // Passes lower priorities only, so equals keep their order of arrival: a new 5 added to 9, 5,
    // 1 becomes third.
    auto at = jobs_.end();
    while (at != jobs_.begin() && std::prev(at)->priority < priority) --at;
    jobs_.insert(at, Queued{priority, std::move(job)});
    // A new thread only when every thread is busy and the limit allows one more.
    if (idleWorkers_ < int64_t(jobs_.size()) && int64_t(threads_.size()) < maxConcurrent_) {
      const int64_t index = int64_t(threads_.size());
      threads_.emplace_back([this, index] { workerMain(index); });
    }
  }
  queued_.notify_one();
}

void WorkerQueue::waitUntilAllFinished() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void WorkerQueue::workerMain(int64_t index) {
  setCurrentThreadName(name_ + "-" + std::to_string(index));
  std::unique_lock lock(mutex_);
  for (;;) {
    // A notified worker still counts as idle until it has the mutex back, so add compares this
    // with the number of jobs: with one idle and two queued, it may start another thread.
    ++idleWorkers_;
    queued_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idleWorkers_;
    if (jobs_.empty()) return;  // stopping
    std::function<void()> job = std::move(jobs_.front().job);
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a job failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a job failed\n", name_.c_str());
    }
    // Destroys the job's captures without the mutex and before the job counts as finished, so
    // waitUntilAllFinished does not return while they live.
    job = nullptr;
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace platform::concurrency
