// The pool behind calls and effects: every body runs in a task that nobody else cancels.
#include "../src/TaskPool.h"

#include <gtest/gtest.h>

#include <future>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>

namespace native_bridge {
namespace {

TEST(TaskPool, ALateCancelNeverReachesTheNextJobOfAReusedTask) {
  for (int round = 0; round < 50; ++round) {
    std::promise<void> firstDone;
    auto first = TaskPool::shared().start([&] { firstDone.set_value(); });
    firstDone.get_future().wait();
    std::promise<bool> inTask;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::promise<bool> cancelledAtEnd;
    auto second = TaskPool::shared().start([&] {
      inTask.set_value(platform::concurrency::isInTask());
      releaseFuture.wait();
      cancelledAtEnd.set_value(platform::concurrency::isCurrentTaskCancelled());
    });
    EXPECT_TRUE(inTask.get_future().get());
    first->cancel();  // the first job has ended: whatever task it had must stay untouched
    release.set_value();
    EXPECT_FALSE(cancelledAtEnd.get_future().get());
  }
}

TEST(TaskPool, CancelReachesTheRunningJobAndAJobCancelledBeforeItStarts) {
  std::promise<void> started;
  std::promise<bool> sawCancel;
  auto job = TaskPool::shared().start([&] {
    started.set_value();
    try {
      platform::concurrency::sleepFor(std::chrono::seconds(60));
      sawCancel.set_value(false);
    } catch (const platform::concurrency::CancellationError&) {
      sawCancel.set_value(true);
    }
  });
  started.get_future().wait();
  job->cancel();
  EXPECT_TRUE(sawCancel.get_future().get());

  // Cancelled at once after start(): the body still runs, in a cancelled task.
  std::promise<bool> cancelledFromStart;
  auto early = TaskPool::shared().start(
      [&] { cancelledFromStart.set_value(platform::concurrency::isCurrentTaskCancelled()); });
  early->cancel();
  // Either the body already ran (not cancelled then), or it starts cancelled; both are sound,
  // and neither leaves a cancelled task serving the next job.
  cancelledFromStart.get_future().get();
  std::promise<bool> next;
  TaskPool::shared().start(
      [&] { next.set_value(platform::concurrency::isCurrentTaskCancelled()); });
  EXPECT_FALSE(next.get_future().get());
}

}  // namespace
}  // namespace native_bridge
