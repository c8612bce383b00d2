/*
 * Checks what a task hands back to its starter, how far a cancellation travels, and which
 * task-local values a newly started task sees. Where timing matters, a body sets an Event once it
 * has reached the state under test, and the test thread then cancels or releases it. Results are
 * read after value(), wait() or error() on the task. Without that handshake a cancellation could
 * land before the body had started or registered anything, and the test would check a different
 * case.
 */
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CancellationHandler.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/Task.h>
#include <platform/concurrency/TaskLocal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace platform::concurrency {
namespace {

using testing::Event;

TEST(TaskTest, ReturnsValueOrRethrowsAndReportsCancellationError) {
  EXPECT_EQ(startTask([] { return 42; }).value(), 42);
  auto failing = startTask([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.value(), std::runtime_error);

  Event started;
  auto cancelled = startTask([&] {
    started.set();
    // Nothing but cancellation ends this sleep in reasonable time. It does so by throwing, and the
    // exception becomes the task's error.
    sleepFor(std::chrono::hours(1));
  });
  ASSERT_TRUE(started.wait());
  cancelled.cancel();
  EXPECT_TRUE(isCancellationError(cancelled.error()));
  EXPECT_THROW(cancelled.value(), CancellationError);
  // The test thread is not a task, and both queries must still answer there.
  EXPECT_FALSE(isInTask());
  EXPECT_FALSE(isCurrentTaskCancelled());
}

TEST(TaskTest, BodyMayTakeItsStopToken) {
  Event started;
  auto task = startTask([&](std::stop_token token) {
    started.set();
    while (!token.stop_requested()) std::this_thread::yield();
    return std::string("stopped");
  });
  ASSERT_TRUE(started.wait());
  task.cancel();
  // Cancellation is cooperative: a body that notices the request and returns normally delivers its
  // value, and value() does not throw.
  EXPECT_EQ(task.value(), "stopped");
}

class TaskChildrenTest : public ::testing::TestWithParam<int> {};

// Cancelling a task reaches every task started from within it, grandchildren included,
// whether they were started before or after the cancellation.
TEST_P(TaskChildrenTest, CancellationReachesRunningChildren) {
  const int count = GetParam();
  std::atomic<int> running{0};
  std::atomic<int> sawCancel{0};
  Event allRunning;
  auto waitForCancel = [&] {
    // Each child runs this once itself and once through its grandchild, so a count of 4 gives 8
    // arrivals. Cancelling before the last arrival would leave some of them untested as running
    // tasks.
    if (++running == 2 * count) allRunning.set();
    try {
      sleepFor(std::chrono::hours(1));
    } catch (const CancellationError&) {
      ++sawCancel;
    }
  };
  Event parentCancelled;
  std::atomic<int> lateSawCancel{0};
  auto parent = startTask([&] {
    std::vector<Task<>> children;
    for (int i = 0; i < count; ++i) {
      children.push_back(startTask([&] {
        auto grandchild = startTask(waitForCancel);
        waitForCancel();
        grandchild.wait();
      }));
    }
    // With no children nobody reaches the counter, so the parent reports readiness itself.
    if (count == 0) allRunning.set();
    // The cancellation is swallowed so that the body can go on to start the late child, and so
    // that parent.value() below does not throw.
    try {
      sleepFor(std::chrono::hours(1));
    } catch (const CancellationError&) {
    }
    for (auto& child : children) child.wait();
    // A child started after the cancellation starts cancelled.
    auto late = startTask([&] { lateSawCancel = isCurrentTaskCancelled() ? 1 : 0; });
    late.wait();
  });
  ASSERT_TRUE(allRunning.wait());
  parent.cancel();
  parent.value();
  EXPECT_EQ(sawCancel, 2 * count);
  EXPECT_EQ(lateSawCancel, 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, TaskChildrenTest, ::testing::Values(0, 1, 2, 4, 8));

TEST(TaskTest, UnstructuredAndDetachedTasksAreNotCancelledWithTheirStarter) {
  Task<bool> unstructured;
  Task<bool> detached;
  Event started;
  Event release;
  auto parent = startTask([&] {
    unstructured = startUnstructuredTask([&] {
      // Holds the body until the parent has been cancelled; an earlier answer would be false
      // whatever the rules of inheritance.
      release.wait();
      return isCurrentTaskCancelled();
    });
    detached = startDetachedTask([&] {
      release.wait();
      return isCurrentTaskCancelled();
    });
    started.set();
    release.wait();
  });
  ASSERT_TRUE(started.wait());
  parent.cancel();
  // Set after the cancel, so both tasks look at their state once the parent's cancellation has
  // been requested.
  release.set();
  parent.wait();
  EXPECT_FALSE(unstructured.value());
  EXPECT_FALSE(detached.value());
}

TEST(CancellationHandlerTest, RunsExactlyOnceAndAtOnceWhenAlreadyCancelled) {
  std::atomic<int> calls{0};
  Event registered;
  Event release;
  auto task = startTask([&] {
    CancellationHandler handler([&] { ++calls; });
    registered.set();
    // Keeps the handler's scope open across both cancel() calls; the second must not run it again.
    release.wait();
  });
  ASSERT_TRUE(registered.wait());
  task.cancel();
  task.cancel();
  release.set();
  task.wait();
  EXPECT_EQ(calls, 1);

  std::atomic<int> lateCalls{0};
  std::atomic<int> callsSeenInside{-1};
  std::stop_source source;
  source.request_stop();
  {
    // The stop was requested before registration, so the constructor itself runs the handler. The
    // count is already 1 on the next line, before the scope ends.
    CancellationHandler handler(source.get_token(), [&] { ++lateCalls; });
    callsSeenInside = lateCalls.load();
  }
  EXPECT_EQ(callsSeenInside, 1);
  EXPECT_EQ(lateCalls, 1);
}

TEST(CancellationHandlerTest, UnregisteredWhenItsScopeEnds) {
  std::atomic<int> calls{0};
  Event scopeLeft;
  Event release;
  auto task = startTask([&] {
    int result = withCancellationHandler([] { return 7; }, [&] { ++calls; });
    EXPECT_EQ(result, 7);
    scopeLeft.set();
    // Keeps the task alive after the handler's scope has ended, so the cancel reaches a running
    // task with no handler left.
    release.wait();
  });
  ASSERT_TRUE(scopeLeft.wait());
  task.cancel();
  release.set();
  task.wait();
  EXPECT_EQ(calls, 0);

  // Outside a task nothing can cancel, so the handler never runs.
  {
    CancellationHandler handler([&] { ++calls; });
  }
  EXPECT_EQ(calls, 0);
}

// The initial values are what get() returns where no binding is in force.
TaskLocal<std::string> gConnectionName{"none"};
TaskLocal<int> gDepth{0};

class TaskLocalTest : public ::testing::TestWithParam<int> {};

TEST_P(TaskLocalTest, InheritedByChildrenAndInvisibleToUnrelatedTasks) {
  const int count = GetParam();
  // Sized up front, so each child writes its own element and needs no lock.
  std::vector<std::string> seen(count);
  std::vector<int> depths(count);
  // The binding surrounds the start, not the body's whole run. This call can return while the
  // parent is still running, so the task has to carry the value itself.
  auto parent = withValue(gConnectionName, "conn-1", [&] {
    return startTask([&] {
      std::vector<Task<>> children;
      for (int i = 0; i < count; ++i) {
        // Uses i + 1 so that no child is given the default 0, which would look the same as a lost
        // binding.
        children.push_back(gDepth.withValue(i + 1, [&, i] {
          return startTask([&, i] {
            // A grandchild started through an unstructured task still sees the values.
            seen[i] = startUnstructuredTask([] { return gConnectionName.get(); }).value();
            depths[i] = gDepth.get();
          });
        }));
      }
      for (auto& child : children) child.wait();
      EXPECT_EQ(gDepth.get(), 0);  // the scoped override ended
    });
  });
  EXPECT_EQ(gConnectionName.get(), "none");  // the binding ended with the scope
  auto unrelated = startTask([] { return gConnectionName.get(); });
  parent.value();
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(seen[i], "conn-1");
    EXPECT_EQ(depths[i], i + 1);
  }
  EXPECT_EQ(unrelated.value(), "none");
}

INSTANTIATE_TEST_SUITE_P(Counts, TaskLocalTest, ::testing::Values(0, 1, 2, 4, 8));

TEST(TaskLocalTest, OverrideIsRestoredWhenTheBodyThrowsAndDetachedTasksSeeNothing) {
  gConnectionName.withValue("outer", [] {
    // The inner binding must be undone while the exception unwinds, or the next check would read
    // "inner".
    EXPECT_THROW(gConnectionName.withValue("inner", [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(gConnectionName.get(), "outer");
    EXPECT_EQ(startDetachedTask([] { return gConnectionName.get(); }).value(), "none");
  });
}

}  // namespace
}  // namespace platform::concurrency
