// ParallelLoop: a fork-join loop over a fixed set of worker threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvard::gif {

// run(count, body) calls body(i) for every i in 0..count-1, spread over the workers and the
// calling thread, and returns when all calls are done. Bodies must write disjoint memory; the
// result then does not depend on the number of threads. Safe to call from several threads: runs
// on one loop take turns. Usage:
//   ParallelLoop loop(4);
//   loop.run(32, [&](int band) { mapBand(band); });
class ParallelLoop {
 public:
  // threadCount counts the calling thread; 1 runs everything inline.
  explicit ParallelLoop(int threadCount);
  ~ParallelLoop();
  ParallelLoop(const ParallelLoop&) = delete;
  ParallelLoop& operator=(const ParallelLoop&) = delete;

  // A loop with one thread per processor, made on first use and kept for the process.
  static ParallelLoop& shared();

  int threadCount() const { return static_cast<int>(workers_.size()) + 1; }
  void run(int count, const std::function<void(int)>& body);

 private:
  void workerMain();
  void drain();

  std::mutex runMutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int)>* body_ = nullptr;  // REQUIRES: mutex_ held
  int count_ = 0;                                   // REQUIRES: mutex_ held
  int next_ = 0;                                    // REQUIRES: mutex_ held
  int finished_ = 0;                                // REQUIRES: mutex_ held
  int busyWorkers_ = 0;                             // REQUIRES: mutex_ held
  unsigned generation_ = 0;                         // REQUIRES: mutex_ held
  bool stopping_ = false;                           // REQUIRES: mutex_ held
  std::vector<std::thread> workers_;
};

}  // namespace halvard::gif
