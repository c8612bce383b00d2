/*
 * Runs a RunLoop on the test's own thread and checks how it handles posted work, timers, watched
 * descriptors and stopping. A test sets up its work, enters the loop through runGuarded, and a
 * callback or another thread calls stop() so that control comes back to the assertions. Most
 * results are plain variables: callbacks write them on the loop's thread, which is also the thread
 * that reads them after the loop has returned.
 */
#include <platform/concurrency/RunLoop.h>

#include <gtest/gtest.h>

#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace platform::concurrency {
namespace {

using namespace std::chrono_literals;

// Runs `loop` until stopped, failing the test (and stopping) if that takes past the guard.
void runGuarded(RunLoop& loop) {
  auto guard = loop.schedule(testing::kGuard, [&] {
    ADD_FAILURE() << "the run loop was not stopped";
    loop.stop();
  });
  loop.run();
  // A loop may be run again after this returns, so a guard left scheduled could fire in a later
  // run and fail it.
  guard.cancel();
}

class RunLoopPostTest : public ::testing::TestWithParam<int> {};

TEST_P(RunLoopPostTest, PostsFromOtherThreadsRunInOrderOnTheLoop) {
  const int posters = GetParam();
  constexpr int kPerPoster = 300;
  RunLoop loop;
  std::vector<std::vector<int>> seen(posters);  // loop thread only
  std::atomic<int> done{0};
  bool onLoop = true;
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        loop.post([&, p, i] {
          onLoop = onLoop && loop.isCurrent();
          seen[p].push_back(i);
        });
      }
      // Posts from one thread keep their order, so when this one runs, that poster's 300 items
      // have already run. The last poster to get here stops the loop.
      loop.post([&] {
        if (++done == posters) loop.stop();
      });
    });
  }
  // With no posters nothing would reach the count above, and the loop would run until the guard
  // fired.
  if (posters == 0) loop.post([&] { loop.stop(); });
  runGuarded(loop);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(loop.isCurrent());
  for (int p = 0; p < posters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerPoster));
    for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, RunLoopPostTest, ::testing::Values(0, 1, 2, 4, 8));

TEST(RunLoopTest, TimersFireInDueOrderAndCancelledOnesNever) {
  RunLoop loop;
  std::vector<int> order;
  auto cancelled = loop.schedule(5ms, [&] { order.push_back(-1); });
  // The returned timer is dropped here and its callback is still expected, so losing the handle
  // must not cancel it.
  loop.schedule(30ms, [&] {
    order.push_back(3);
    loop.stop();
  });
  loop.schedule(10ms, [&] { order.push_back(2); });
  loop.schedule(0ms, [&] { order.push_back(1); });
  EXPECT_TRUE(cancelled.isActive());
  cancelled.cancel();
  // Cancelling a second time must do no harm.
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isActive());
  runGuarded(loop);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, RepeatingTimerRepeatsUntilCancelledFromItsOwnCallback) {
  RunLoop loop;
  int ticks = 0;
  // Declared before it is assigned so that the callback can cancel it by reference. The callback
  // first runs inside the loop, after the assignment.
  RunLoop::Timer timer;
  timer = loop.scheduleRepeating(1ms, [&] {
    if (++ticks == 5) {
      timer.cancel();
      // Give a further tick the chance to show up before stopping.
      loop.schedule(20ms, [&] { loop.stop(); });
    }
  });
  runGuarded(loop);
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(timer.isActive());
  EXPECT_THROW(loop.scheduleRepeating(0ms, [] {}), std::invalid_argument);
}

TEST(RunLoopTest, StopFromAnotherThreadAndStopBeforeRun) {
  RunLoop loop;
  loop.stop();
  loop.run();  // returns at once: the stop came first

  // The run above must use up the earlier stop, or the next run would return before doing the
  // posted work.
  testing::Event running;
  loop.post([&] { running.set(); });
  std::thread stopper([&] {
    running.wait();
    loop.stop();
  });
  runGuarded(loop);
  stopper.join();

  // Work posted while stopped waits for the next run.
  bool ran = false;
  loop.post([&] { ran = true; });
  loop.post([&] { loop.stop(); });
  runGuarded(loop);
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, WatchedDescriptorCallsBackOnTheLoopUntilCancelled) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<char> received;
  RunLoop::Watch watch;
  watch = loop.watchReadable(fds[0], [&] {
    char c;
    // Takes one byte per call, so if all three arrive together the loop must call back again while
    // data remains.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    received.push_back(c);
    if (c == 'c') {
      watch.cancel();
      loop.stop();
    }
  });
  std::thread writer([&] {
    for (char c : {'a', 'b', 'c'}) ASSERT_EQ(write(fds[1], &c, 1), 1);
  });
  runGuarded(loop);
  writer.join();
  EXPECT_EQ(received, (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_FALSE(watch.isActive());
  close(fds[0]);
  close(fds[1]);
}

TEST(RunLoopTest, SignalsArriveThroughASignalfd) {
  // SIGUSR2 blocked on the loop's thread and raised at that thread stays pending, so the
  // signalfd reads it, as the recorder's signal handling does.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR2);
  sigset_t old;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &mask, &old), 0);
  // Non-blocking, so the read loop below ends once the descriptor is drained instead of hanging
  // the run loop.
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  ASSERT_GE(sfd, 0);
  RunLoop loop;
  int got = 0;
  auto watch = loop.watchReadable(sfd, [&] {
    signalfd_siginfo info;
    while (read(sfd, &info, sizeof info) == sizeof info) got = static_cast<int>(info.ssi_signo);
    loop.stop();
  });
  loop.post([] { pthread_kill(pthread_self(), SIGUSR2); });
  runGuarded(loop);
  watch.cancel();
  close(sfd);
  // By now the signal has been read. Unblocking SIGUSR2 while it was still pending would trigger
  // its default action and end the process.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(got, SIGUSR2);
}

}  // namespace
}  // namespace platform::concurrency
