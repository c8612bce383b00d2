// RowWorkers: a few threads that split the rows of one image between them and the caller, for
// per-pixel passes (the frame readers', the person matte's); kept for the life of their owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::media {

// run() is called from one thread at a time (the reader's); it returns when every band is done.
class RowWorkers {
 public:
  // `helpers` threads besides the caller; 0 runs everything on the caller.
  explicit RowWorkers(int helpers);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // Calls work(begin, end) over [0, rows) in even-aligned bands, one band per thread; rethrows
  // the first exception a band threw once every band is done.
  void run(int rows, const std::function<void(int, int)>& work);

 private:
  void helperMain(int index);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int, int)>* work_ = nullptr;  // guarded by mutex_
  int rows_ = 0;                                         // guarded by mutex_
  uint64_t generation_ = 0;                              // guarded by mutex_
  int pending_ = 0;                                      // guarded by mutex_
  std::exception_ptr error_;                             // guarded by mutex_
  bool stopping_ = false;                                // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace platform::media
