// The bounded worker queue, the parallel loop and the counting semaphore, over thread counts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/concurrency/CountingSemaphore.h"
#include "platform/concurrency/ParallelLoop.h"
#include "platform/concurrency/WorkerQueue.h"

namespace platform::concurrency {
namespace {

// Linux limits a thread name to 15 bytes and a terminator, which is why the buffer has 16. The
// prefix "scan-ocr-" takes 9 of them and leaves 6 for the rest.
std::string currentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class WorkerCounts : public ::testing::TestWithParam<int64_t> {};

// Every job runs once; no more than the limit run at once; wait-for-all sees them all done.
TEST_P(WorkerCounts, QueueRunsEveryJobWithinItsLimit) {
  const int64_t limit = GetParam();
  WorkerQueue queue("scan-ocr", limit);
  std::atomic<int64_t> running{0}, peak{0}, done{0};
  std::mutex namesLock;
  std::set<std::string> names;
  for (int i = 0; i < 64; ++i) {
    queue.add([&] {
      const int64_t now = ++running;
      int64_t seen = peak.load();
      // Raises the peak without a lock. A failed exchange reloads seen: with now at 3 and seen at
      // 2, another thread may have stored 4 meanwhile, and the loop ends because 3 is not above 4.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard hold(namesLock);
        names.insert(currentThreadName());
      }
      std::this_thread::yield();
      --running;
      ++done;
    });
  }
  queue.waitUntilAllFinished();
  EXPECT_EQ(done.load(), 64);
  // A limit of 0 is expected to behave as 1, since the 64 jobs must still run.
  EXPECT_LE(peak.load(), std::max<int64_t>(limit, 1));
  // Few distinct names for 64 jobs show that workers are reused instead of one being made per job.
  EXPECT_LE(int64_t(names.size()), std::max<int64_t>(limit, 1));
  for (const std::string& name : names) EXPECT_EQ(name.rfind("scan-ocr-", 0), 0u) << name;
}

TEST_P(WorkerCounts, ParallelLoopRunsEachIndexOnceOnItsOwnThread) {
  const int64_t n = GetParam();
  std::vector<std::atomic<int>> hits(size_t(std::max<int64_t>(n, 1)));
  std::mutex namesLock;
  std::set<std::string> names;
  concurrentPerform(n, "scan-decode", [&](int64_t i) {
    ++hits[size_t(i)];
    std::lock_guard hold(namesLock);
    names.insert(currentThreadName());
  });
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(hits[size_t(i)].load(), 1);
  // As many names as indices means that no thread took two: 8 indices shared by 4 threads would
  // give 4 names. For 0 the body must not run at all.
  EXPECT_EQ(int64_t(names.size()), n);
  if (n > 0) {
    EXPECT_TRUE(names.count("scan-decode-0"));
  }
}

// A semaphore of k places lets k waiters through and holds the next until a signal.
TEST_P(WorkerCounts, SemaphoreBoundsTheWaiters) {
  const int64_t k = GetParam();
  CountingSemaphore places(k);
  for (int64_t i = 0; i < k; ++i) EXPECT_TRUE(places.tryWait());
  EXPECT_FALSE(places.tryWait());
  testing::Event through;
  std::thread waiter([&] {
    places.wait();
    through.set();
  });
  // All k places are taken, so this holds whether or not the waiter has reached its wait yet.
  EXPECT_FALSE(through.isSet());
  places.signal();
  EXPECT_TRUE(through.wait());
  waiter.join();
  // The signalled place went to the waiter, so none is left over.
  EXPECT_EQ(places.value(), 0);
}

// Places go to the highest priority waiting, and to the first come among equals.
TEST(CountingSemaphore, PlacesGoByPriorityThenByArrival) {
  CountingSemaphore places(0);
  std::mutex lock;
  std::vector<std::string> through;
  std::vector<std::thread> waiters;
  for (const auto& [name, priority] : std::vector<std::pair<std::string, int64_t>>{
           {"low", 1}, {"high", 5}, {"mid first", 3}, {"mid second", 3}}) {
    const int64_t before = places.waiting();
    // Copies the name and priority, because the thread outlives the list that the loop walks
    // through.
    waiters.emplace_back([&, name = name, priority = priority] {
      places.wait(priority);
      std::lock_guard hold(lock);
      through.push_back(name);
    });
    while (places.waiting() == before) std::this_thread::yield();
  }
  // Gives out one place at a time and waits until its taker has recorded itself. With several
  // signals at once, the woken threads could race for the lock and record the wrong order. The
  // lock is released on every pass so that the taker can get in.
  for (size_t n = 1; n <= waiters.size(); ++n) {
    places.signal();
    for (;;) {
      std::lock_guard hold(lock);
      if (through.size() == n) break;
    }
  }
  for (std::thread& t : waiters) t.join();
  // Priority 5 goes first, then the two 3s in order of arrival, then 1. The spin after each
  // thread's start fixed that arrival order.
  EXPECT_EQ(through, (std::vector<std::string>{"high", "mid first", "mid second", "low"}));
  EXPECT_EQ(places.value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerCounts, ::testing::Values(0, 1, 2, 4, 8));

TEST(ParallelLoop, RethrowsTheFirstFailureAfterAllReturn) {
  std::atomic<int> finished{0};
  EXPECT_THROW(concurrentPerform(4, "loop",
                                 [&](int64_t i) {
                                   // Counted before the throw, so the failing index is included
                                   // and the total is 4.
                                   ++finished;
                                   if (i == 2) throw std::runtime_error("chunk 2");
                                 }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 4);
}

TEST(WorkerQueue, AJobThatThrowsDoesNotStopTheQueue) {
  WorkerQueue queue("jobs", 2);
  std::atomic<int> done{0};
  queue.add([] { throw std::runtime_error("bad read"); });
  for (int i = 0; i < 5; ++i) queue.add([&] { ++done; });
  // The failed job must count as finished too, or this wait would never end.
  queue.waitUntilAllFinished();
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace platform::concurrency
