#include <platform/concurrency/BlockingWork.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/Task.h>
#include <platform/concurrency/TaskLocal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "TestSupport.h"

namespace platform::concurrency {
namespace {

struct WorkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(BlockingWorkTest, ReturnsTheValueOrRethrowsTheErrorUnchanged) {
  EXPECT_EQ(runBlockingWork([](const CancellationProbe&) { return 42; }), 42);
  try {
    runBlockingWork([](const CancellationProbe&) -> int { throw WorkError("E"); });
    ADD_FAILURE();
  } catch (const WorkError& e) {
    EXPECT_STREQ(e.what(), "E");
  }
  // Outside a task nothing cancels the probe.
  EXPECT_FALSE(runBlockingWork([](const CancellationProbe& p) { return p.isCancelled(); }));
}

TEST(BlockingWorkTest, ProbeSeesCancellationAndCallerWaitsForTheWork) {
  testing::Event working;
  std::atomic<bool> workEnded{false};
  auto task = startTask([&] {
    runBlockingWork([&](const CancellationProbe& probe) {
      working.set();
      while (!probe.isCancelled()) std::this_thread::yield();
      workEnded = true;
      probe.check();
    });
  });
  ASSERT_TRUE(working.wait());
  task.cancel();
  EXPECT_THROW(task.value(), CancellationError);
  EXPECT_TRUE(workEnded);
}

TaskLocal<int> gTag{0};

TEST(BlockingWorkTest, AlreadyCancelledTaskGivesAProbeTrueFromTheStart) {
  auto task = startTask([] {
    while (!isCurrentTaskCancelled()) std::this_thread::yield();
    return gTag.withValue(5, [] {
      return runBlockingWork([](const CancellationProbe& probe) {
        // The work's thread runs outside any task.
        return std::pair(probe.isCancelled(), gTag.get());
      });
    });
  });
  task.cancel();
  auto [cancelled, tag] = task.value();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(tag, 0);
}

}  // namespace
}  // namespace platform::concurrency
