#include "platform/arrays/Workers.h"

#include <cblas.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::arrays {
namespace {

int allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

thread_local bool tInsidePool = false;

// Subnormal values are taken as zero while array work runs, as GPU array libraries do: small
// activations would otherwise send sgemm and the element-wise loops down the processor's slow
// path (twice as slow for a network's products). The thread's own setting comes back afterwards.
class FlushSubnormals {
 public:
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
  ~FlushSubnormals() { _mm_setcsr(saved_); }
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
  unsigned saved_;
};

// Threads started on first use and kept for the process; a job is a function over piece
// numbers, taken piece by piece by the threads and the caller alike.
class Pool {
 public:
  // OpenBLAS keeps to the thread that calls it; products are cut into pieces for the pool.
  Pool() { openblas_set_num_threads(1); }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void setCount(int count) {
    std::lock_guard lock(mutex_);
    count_ = count <= 0 ? allCores() : count;
  }

  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void run(int64_t pieces, const std::function<void(int64_t)>& piece) {
    std::unique_lock runLock(runMutex_);  // one job at a time
    int helpers;
    {
      std::lock_guard lock(mutex_);
      helpers = static_cast<int>(std::min<int64_t>(count_, pieces)) - 1;
      while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { work(); });
      job_ = &piece;
      pieces_ = pieces;
      next_.store(0);
      done_ = 0;
      wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    tInsidePool = true;
    take(piece);
    tInsidePool = false;
    std::unique_lock lock(mutex_);
    wanted_ = 0;  // a helper that has not woken yet stays out of this job
    finished_.wait(lock, [&] { return done_ == joined_; });
    job_ = nullptr;
    joined_ = 0;
  }

 private:
  void take(const std::function<void(int64_t)>& piece) {
    for (int64_t i = next_.fetch_add(1); i < pieces_; i = next_.fetch_add(1)) piece(i);
  }

  void work() {
    tInsidePool = true;
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && wanted_ > 0); });
      if (stopping_) return;
      seen = generation_;
      --wanted_;
      ++joined_;
      const std::function<void(int64_t)>* job = job_;
      lock.unlock();
      {
        const FlushSubnormals flush;
        take(*job);
      }
      lock.lock();
      ++done_;
      if (done_ == joined_) finished_.notify_all();
    }
  }

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> threads_;
  int count_ = allCores();
  const std::function<void(int64_t)>* job_ = nullptr;
  std::atomic<int64_t> next_{0};
  int64_t pieces_ = 0;
  int wanted_ = 0, joined_ = 0, done_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void setWorkerCount(int count) { pool().setCount(count); }

int workerCount() { return pool().count(); }

void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  if (n <= 0) return;
  const FlushSubnormals flush;
  grain = std::max<int64_t>(grain, 1);
  const int workers = tInsidePool ? 1 : workerCount();
  const int64_t pieces =
      std::min<int64_t>((n + grain - 1) / grain, 4 * static_cast<int64_t>(workers));
  if (workers <= 1 || pieces <= 1) {
    body(0, n);
    return;
  }
  const int64_t step = (n + pieces - 1) / pieces;
  pool().run(pieces, [&](int64_t i) {
    const int64_t begin = i * step;
    if (begin < n) body(begin, std::min(n, begin + step));
  });
}

}  // namespace platform::arrays
