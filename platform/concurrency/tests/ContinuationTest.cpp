/*
 * Checks the ways a wait in withContinuation can end: with the value or error of the first
 * resumer, with an error once the continuation is lost, or with the cancellation of the waiting
 * task. The function passed in receives the continuation and may resume it at once, store it or
 * hand copies to other threads; the caller gets the outcome as a return value or an exception.
 */
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/Continuation.h>
#include <platform/concurrency/Task.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace platform::concurrency {
namespace {

using testing::Event;

TEST(ContinuationTest, ResumedFromAnotherThreadWithValueOrError) {
  std::thread resumer;
  int value = withContinuation<int>(
      [&](Continuation<int> c) { resumer = std::thread([c] { EXPECT_TRUE(c.resume(42)); }); });
  // The wait can end while the other thread is still inside resume. It must also be joined before
  // resumer is assigned again, since assigning to a joinable std::thread ends the process.
  resumer.join();
  EXPECT_EQ(value, 42);

  EXPECT_THROW(withContinuation<std::string>([&](Continuation<std::string> c) {
                 resumer = std::thread([c] { c.resumeThrowing(std::logic_error("no")); });
               }),
               std::logic_error);
  resumer.join();

  // Resumed before the wait begins: delivered all the same; void continuations work too.
  withContinuation<void>([](Continuation<void> c) { EXPECT_TRUE(c.resume()); });
}

class ContinuationRaceTest : public ::testing::TestWithParam<int> {};

// Racing resumers: exactly one wins, the waiter sees its value, every other call is a no-op.
TEST_P(ContinuationRaceTest, ExactlyOneResumerWins) {
  const int resumers = GetParam();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    int got = withContinuation<int>([&](Continuation<int> c) {
      for (int i = 0; i < resumers; ++i) {
        threads.emplace_back([&, c, i] {
          if (c.resume(i)) ++wins;
          // By now this thread or another has won with resume, so the error must be refused
          // whoever it was.
          EXPECT_FALSE(c.resumeThrowing(std::runtime_error("late")));
        });
      }
      // With no threads to resume it, c would be lost and the wait would end in an error.
      if (resumers == 0) c.resume(-1);
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins, resumers == 0 ? 0 : 1);
    // With 4 resumers got must lie in 0 to 3; with none it must be exactly -1.
    EXPECT_GE(got, resumers == 0 ? -1 : 0);
    EXPECT_LT(got, resumers == 0 ? 0 : resumers);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ContinuationRaceTest, ::testing::Values(0, 1, 2, 4, 8));

TEST(ContinuationTest, LostContinuationResolvesTheWaiterWithAnError) {
  auto expectLost = [](auto&& fn) {
    try {
      withContinuation<int>(fn);
      ADD_FAILURE() << "a lost continuation must not give a value";
    } catch (const ConcurrencyError& e) {
      EXPECT_EQ(e.code(), ConcurrencyErrorCode::kLostContinuation);
      EXPECT_STREQ(e.what(), "lost continuation");
    }
  };
  // Never stored.
  expectLost([](const Continuation<int>&) {});
  // Stored, then dropped by another thread.
  std::thread dropper;
  expectLost([&](Continuation<int> c) {
    // Moved, not copied, into the thread, so the function keeps no second copy and overwriting
    // this one drops it.
    dropper = std::thread([c = std::move(c)]() mutable { c = Continuation<int>(); });
  });
  dropper.join();
}

TEST(ContinuationTest, CancellationEndsACancellableWaitOnly) {
  // The copy kept here stops the continuation from being lost, so the cancel alone ends the wait.
  Continuation<int> kept;
  Event stored;
  auto cancellable = startTask([&] {
    return withContinuation<int>([&](Continuation<int> c) {
      kept = c;
      stored.set();
    });
  });
  ASSERT_TRUE(stored.wait());
  cancellable.cancel();
  EXPECT_THROW(cancellable.value(), CancellationError);
  EXPECT_TRUE(kept.resume(1));  // still resumable once; nobody waits any more
  EXPECT_FALSE(kept.resume(2));

  Continuation<int> held;
  Event heldStored;
  auto patient = startTask([&] {
    return withContinuation<int>(
        [&](Continuation<int> c) {
          held = c;
          heldStored.set();
        },
        WaitMode::kUntilResumed);
  });
  ASSERT_TRUE(heldStored.wait());
  // Does not end this wait, because of kUntilResumed; the resume that follows does.
  patient.cancel();
  held.resume(5);
  EXPECT_EQ(patient.value(), 5);

  // A task already cancelled still gets a value that is there before it waits.
  auto early = startTask([] {
    while (!isCurrentTaskCancelled()) std::this_thread::yield();
    // Resumed inside the function, so the 9 is there before the wait begins and wins over the
    // earlier cancel.
    return withContinuation<int>([](Continuation<int> c) { c.resume(9); });
  });
  early.cancel();
  EXPECT_EQ(early.value(), 9);
}

}  // namespace
}  // namespace platform::concurrency
