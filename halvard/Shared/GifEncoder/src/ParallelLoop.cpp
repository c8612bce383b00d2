/*
 * Runs a numbered loop body on a pool of threads, with the calling thread helping. run publishes
 * the body and counters under mutex_ and raises generation_ to wake the workers; all threads then
 * take numbers in drain until none is left. run returns only after the work is finished and no
 * worker is busy.
 */
#include "gif_encoder/ParallelLoop.h"

#include <algorithm>

namespace halvard::gif {

ParallelLoop::ParallelLoop(int threadCount) {
  // The caller counts as one thread: 8 gives 7 workers, and 1 gives none, so run loops inline.
  const int workers = std::max(threadCount, 1) - 1;
  workers_.reserve(workers);
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { workerMain(); });
}

ParallelLoop::~ParallelLoop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker cannot miss it between testing the condition and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

ParallelLoop& ParallelLoop::shared() {
  // hardware_concurrency may return 0 when the count is unknown.
  static ParallelLoop loop(static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u)));
  return loop;
}

void ParallelLoop::run(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  // Held for the whole run because the counters serve one loop at a time. A body must therefore
  // not start another multi-step run on the same pool.
  std::lock_guard runLock(runMutex_);
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  drain();
  std::unique_lock lock(mutex_);
  // Workers may still hold the body until they report back; wait for all of them.
  done_.wait(lock, [this] { return finished_ == count_ && busyWorkers_ == 0; });
  body_ = nullptr;
  count_ = 0;
}

// Takes iterations until none is left; called by the workers and the calling thread.
void ParallelLoop::drain() {
  std::unique_lock lock(mutex_);
  while (next_ < count_) {
    const int i = next_++;
    const auto* body = body_;
    // The body runs unlocked, otherwise iterations would execute one after another.
    lock.unlock();
    (*body)(i);
    lock.lock();
    ++finished_;
  }
  if (finished_ == count_) done_.notify_all();
}

void ParallelLoop::workerMain() {
  unsigned seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A worker that wakes late still sees a new generation, finds no numbers left in drain and
    // goes back to waiting.
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busyWorkers_;
    lock.unlock();
    drain();
    lock.lock();
    --busyWorkers_;
    if (busyWorkers_ == 0) done_.notify_all();
  }
}

}  // namespace halvard::gif
