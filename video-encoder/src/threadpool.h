// threadpool::ThreadPool: named worker threads (8 MiB stacks) running one-shot jobs in the order
// they were queued; closing lets the queued jobs finish and joins the workers.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace video_encoder::threadpool {

// The platform's available parallelism: the CPUs of the affinity mask, 4 when unknown.
size_t available_parallelism();

// "video-encoder-" and a number, cut to the 15 characters that Linux keeps.
std::string worker_name(size_t n);

class ThreadPool {
 public:
  using Job = std::function<void()>;
  // Starts max(threads, 1) workers.
  explicit ThreadPool(size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job; false once the pool is closed.
  bool execute(Job job);
  // Stops taking jobs, lets the queued ones run, joins the workers. Idempotent.
  void close();
  size_t size() const { return threads_.size(); }

 private:
  static void* run(void* self);
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;  // guarded by lock_
  bool closed_ = false;   // guarded by lock_
  std::vector<pthread_t> threads_;
};

}  // namespace video_encoder::threadpool
