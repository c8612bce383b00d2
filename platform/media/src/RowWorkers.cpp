/*
 * Splits the rows of an image into bands and works on them in parallel, one band on the calling
 * thread and one on each helper. run() publishes the job under the mutex, raises generation_ to
 * wake the helpers, does band 0 itself and waits until pending_ is zero. There is room for a
 * single job, so calls to run() must not overlap.
 */
#include "platform/media/RowWorkers.h"

#include <pthread.h>

namespace platform::media {
namespace {

// Band `index` of `bands` over [0, rows), with even boundaries (chroma rows are halves).
std::pair<int, int> band(int index, int bands, int rows) {
  // 1080 rows in 7 bands put edge 4 at 617, rounded down to 616. The product is 64-bit so that it
  // cannot overflow.
  auto edge = [&](int i) { return static_cast<int>(int64_t(rows) * i / bands) & ~1; };
  int begin = edge(index);
  int end = index + 1 == bands ? rows : edge(index + 1);
  return {begin, end};
}

}  // namespace

RowWorkers::RowWorkers(int helpers) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back(&RowWorkers::helperMain, this, i + 1);
}

RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

void RowWorkers::run(int rows, const std::function<void(int, int)>& work) {
  const int bands = static_cast<int>(threads_.size()) + 1;
  if (bands == 1 || rows < 64) {
    work(0, rows);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Only a pointer to the caller's function is kept, so run() must not leave before all helpers
    // are done, even when its own band throws.
    work_ = &work;
    rows_ = rows;
    pending_ = bands - 1;
    ++generation_;
  }
  start_.notify_all();
  auto [begin, end] = band(0, bands, rows);
  std::exception_ptr own;
  try {
    work(begin, end);
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  work_ = nullptr;
  // The caller's own exception wins over a helper's, and error_ is emptied so that the next job
  // does not report it again.
  std::exception_ptr error = own ? own : error_;
  error_ = nullptr;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void RowWorkers::helperMain(int index) {
  pthread_setname_np(pthread_self(), "media-rows");
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int, int)>* work;
    int rows;
    {
      std::unique_lock lock(mutex_);
      // Comparing generations makes each helper do a job once, whatever wakes it.
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      work = work_;
      rows = rows_;
    }
    auto [begin, end] = band(index, static_cast<int>(threads_.size()) + 1, rows);
    std::exception_ptr error;
    if (begin < end) {
      try {
        (*work)(begin, end);
      } catch (...) {
        error = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (error && !error_) error_ = error;
      // Counted down for an empty or failed band too, or run() would wait forever.
      --pending_;
    }
    done_.notify_one();
  }
}

}  // namespace platform::media
