// The pool behind calls and effects: every body runs in a task that nobody else cancels, no job
// waits behind a long one, and a job that cannot start is refused at once.
#include "../src/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <system_error>
#include <thread>
#include <vector>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>

namespace native_bridge {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ALateCancelNeverReachesTheNextJobOfAReusedTask) {
  // A cancel that lands while its job ends must not cancel whatever the task serves next.
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> cancelledNextJobs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // The ending job runs a few microseconds, so the cancel meets it running or ending; the
        // next job is queued first, so a worker that ends the first one often takes it.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 8);
        auto ending = TaskPool::shared().start([until] {
          while (std::chrono::steady_clock::now() < until) {
          }
        });
        std::promise<bool> cancelled;
        TaskPool::shared().start(
            [&] { cancelled.set_value(platform::concurrency::isCurrentTaskCancelled()); });
        ending->cancel();
        if (cancelled.get_future().get()) cancelledNextJobs.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cancelledNextJobs.load(), 0);
}

TEST(TaskPool, CancelReachesTheRunningJobAndAJobCancelledBeforeItStarts) {
  std::promise<void> started;
  std::promise<bool> sawCancel;
  auto job = TaskPool::shared().start([&] {
    started.set_value();
    try {
      platform::concurrency::sleepFor(60s);
      sawCancel.set_value(false);
    } catch (const platform::concurrency::CancellationError&) {
      sawCancel.set_value(true);
    }
  });
  started.get_future().wait();
  job->cancel();
  EXPECT_TRUE(sawCancel.get_future().get());

  // Cancelled at once after start(): the body still runs, cancelled or not yet; either way no
  // cancelled task serves the next job.
  std::promise<bool> cancelledFromStart;
  auto early = TaskPool::shared().start(
      [&] { cancelledFromStart.set_value(platform::concurrency::isCurrentTaskCancelled()); });
  early->cancel();
  cancelledFromStart.get_future().get();
  std::promise<bool> next;
  TaskPool::shared().start(
      [&] { next.set_value(platform::concurrency::isCurrentTaskCancelled()); });
  EXPECT_FALSE(next.get_future().get());
}

TEST(TaskPool, JobsNeverWaitBehindLongOnesAndBurstsAllRun) {
  // Long jobs hold their workers; a short job queued behind them still runs, also when they
  // have only just started (and so look like short ones about to end).
  constexpr int kLongJobs = 6;
  std::latch started(kLongJobs);
  std::latch release(1);
  std::vector<std::shared_ptr<PooledJob>> longJobs;
  for (int i = 0; i < kLongJobs; ++i) {
    longJobs.push_back(TaskPool::shared().start([&] {
      started.count_down();
      release.wait();
    }));
  }
  started.wait();
  std::promise<void> shortDone;
  TaskPool::shared().start([&] { shortDone.set_value(); });
  EXPECT_EQ(shortDone.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(TaskPool::shared().waitUntilIdle(std::chrono::steady_clock::now()));
  release.count_down();

  // Bursts from several threads: every job runs once.
  constexpr int kThreads = 4;
  constexpr int kJobs = 5000;
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kJobs; ++i) TaskPool::shared().start([&] { ran.fetch_add(1); });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(TaskPool::shared().waitUntilIdle(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(ran.load(), kThreads * kJobs);
}

TEST(TaskPool, ADeepQueueOfShortJobsGetsMoreWorkersWithoutWaitingForTheWatcher) {
  // With patience beyond the test's length a busy worker always looks about to end and no job
  // waits long enough for the watcher, so only the workers' own look at the queue can wake a
  // second one. One worker alone runs the jobs one at a time.
  TaskPool& pool = TaskPool::shared();
  ASSERT_TRUE(pool.waitUntilIdle(std::chrono::steady_clock::now() + 20s));
  std::this_thread::sleep_for(50ms);  // the workers that looked for more work sleep by now
  pool.setPatienceForTesting(std::chrono::hours(1));
  constexpr int kJobs = 400;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.start([&] {
      const int now = running.fetch_add(1) + 1;
      int most = mostAtOnce.load();
      while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
      }
      const auto until = std::chrono::steady_clock::now() + 50us;
      while (std::chrono::steady_clock::now() < until) {
      }
      running.fetch_sub(1);
    });
  }
  const bool idle = pool.waitUntilIdle(std::chrono::steady_clock::now() + 60s);
  pool.setPatienceForTesting(TaskPool::kPatience);
  EXPECT_TRUE(idle);
  EXPECT_GE(mostAtOnce.load(), 2);
}

TEST(TaskPool, AJobThatCannotStartIsRefusedAndNeverRuns) {
  TaskPool::shared().failThreadStartsForTesting(true);
  bool ran = false;
  EXPECT_THROW(TaskPool::shared().start([&] { ran = true; }), std::system_error);
  TaskPool::shared().failThreadStartsForTesting(false);
  EXPECT_TRUE(TaskPool::shared().waitUntilIdle(std::chrono::steady_clock::now() + 20s));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace native_bridge
