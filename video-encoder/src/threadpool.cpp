// Worker threads on pthreads: std::thread cannot choose its stack size.
#include "threadpool.h"

#include <platform/concurrency/Parallelism.h>
#include <platform/concurrency/ThreadName.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace video_encoder::threadpool {
namespace {
// Runs queued jobs on a fixed set of pthreads that share one deque, one condition variable and one
// closed flag. execute appends a job and wakes one worker, run takes jobs from the front and calls
// them with the lock released, and close raises the flag, wakes the workers and joins them once
// the queue is drained.
constexpr size_t kStackBytes = 8u << 20;
struct Start {
  ThreadPool* pool;
  size_t number;
};
}  // namespace

size_t available_parallelism() {
  const size_t n = platform::concurrency::availableParallelism();
  return n > 0 ? n : 4;
}

// The prefix fills 14 characters, which leaves one digit: workers 1 and 10 are both
// "video-encoder-1".
std::string worker_name(size_t n) { return ("video-encoder-" + std::to_string(n)).substr(0, 15); }

ThreadPool::ThreadPool(size_t threads) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    pthread_t t;
    // On the heap because the new thread may read it after this iteration has ended; run copies
    // and deletes it.
    auto* start = new Start{this, i};
    if (pthread_create(&t, &attr, &ThreadPool::run, start) != 0) {
      std::fprintf(stderr, "video-encoder: spawn worker\n");
      std::abort();
    }
    threads_.push_back(t);
  }
  pthread_attr_destroy(&attr);
}

ThreadPool::~ThreadPool() { close(); }

void* ThreadPool::run(void* arg) {
  const Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  platform::concurrency::setCurrentThreadName(worker_name(start.number));
  ThreadPool& pool = *start.pool;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(pool.lock_);
      pool.wake_.wait(l, [&] { return pool.closed_ || !pool.jobs_.empty(); });
      // An empty queue here means closed. While jobs remain, a closed pool keeps working.
      if (pool.jobs_.empty()) return nullptr;
      job = std::move(pool.jobs_.front());
      pool.jobs_.pop_front();
    }
    // A job must not throw, as nothing on this thread catches it.
    job();
  }
}

bool ThreadPool::execute(Job job) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::close() {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (closed_ && threads_.empty()) return;
    closed_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which the workers need to drain the queue. A job must not call close,
  // or its worker would wait for itself.
  for (pthread_t t : threads_) pthread_join(t, nullptr);
  threads_.clear();
}

}  // namespace video_encoder::threadpool
