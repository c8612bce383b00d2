#include <platform/concurrency/RepeatingTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace platform::concurrency {
namespace {

using namespace std::chrono_literals;

// The first run comes at once, whatever the interval; nothing comes after the cancel.
TEST(RepeatingTimerTest, RunsAtOnceAndNeverAfterCancel) {
  SerialQueue queue("timer-test");
  std::atomic<int> runs{0};
  std::promise<void> first;
  RepeatingTimer timer(queue, 1h, [&] {
    if (runs.fetch_add(1) == 0) first.set_value();
  });
  first.get_future().wait();
  timer.cancel();
  queue.sync([] {});
  EXPECT_EQ(runs.load(), 1);
}

// A busy queue gets one waiting run at a time, not one per missed deadline; every run is on
// the queue.
TEST(RepeatingTimerTest, SkipsDeadlinesWhileARunWaits) {
  SerialQueue queue("timer-test");
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.async([released] { released.wait(); });  // holds the queue
  std::atomic<int> runs{0};
  std::atomic<bool> offQueue{false};
  RepeatingTimer timer(queue, 1ms, [&] {
    if (!queue.isCurrent()) offQueue = true;
    ++runs;
  });
  // Many deadlines pass while the queue is held; once it is free at most one run was waiting.
  std::this_thread::sleep_for(50ms);
  int before = runs.load();
  release.set_value();
  queue.sync([] {});
  EXPECT_EQ(before, 0);
  timer.cancel();
  int after = runs.load();
  queue.sync([] {});
  EXPECT_GE(after, 1);
  EXPECT_EQ(runs.load(), after);
  EXPECT_FALSE(offQueue.load());
}

// A run queued but not started when the timer is cancelled does not run.
TEST(RepeatingTimerTest, CancelDropsAQueuedRun) {
  SerialQueue queue("timer-test");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> holding;
  queue.async([&, released] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  std::atomic<int> runs{0};
  {
    RepeatingTimer timer(queue, 1h, [&] { ++runs; });
  }  // the destructor cancels while the first run waits behind the held queue
  release.set_value();
  queue.sync([] {});
  EXPECT_EQ(runs.load(), 0);
}

// The threads of this process.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Timers share one thread: two hundred of them start none of their own, and each runs.
TEST(RepeatingTimerTest, ManyTimersShareOneThread) {
  SerialQueue queue("timer-test");
  {
    RepeatingTimer warm(queue, 1h, [] {});
  }  // the timers' thread, made on first use
  const std::size_t before = threadCount();
  std::atomic<int> ran{0};
  std::vector<std::unique_ptr<RepeatingTimer>> timers;
  for (int i = 0; i < 200; ++i) {
    timers.push_back(std::make_unique<RepeatingTimer>(queue, 10ms, [&] { ++ran; }));
  }
  EXPECT_EQ(threadCount(), before);
  while (ran.load() < 400) std::this_thread::sleep_for(1ms);
  timers.clear();
  queue.sync([] {});
  const int after = ran.load();
  std::this_thread::sleep_for(30ms);
  queue.sync([] {});
  EXPECT_EQ(ran.load(), after) << "a timer ran after its cancel";
}

}  // namespace
}  // namespace platform::concurrency
