/*
 * Checks runBlockingWork, which gives its caller the work's value or error, and
 * BlockingWorkPlaces, which limits how much of that work runs at once. The tests of
 * runBlockingWork use the one shared set of places, and those that fill or occupy it check that
 * nothing is left in use. The tests of the waiting line make their own sets of 1, 2 or 4 places,
 * so the order of grants can be foretold.
 */
#include <platform/concurrency/BlockingWork.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/Parallelism.h>
#include <platform/concurrency/Task.h>
#include <platform/concurrency/TaskLocal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TestSupport.h"

namespace platform::concurrency {
namespace {

// A type of its own, so that the catch below proves the error kept its exact type on the way to
// the caller.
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
      // Set after the cancel is seen and before check throws. If the caller were let go at the
      // cancel itself, it could find this still false.
      workEnded = true;
      probe.check();
    });
  });
  ASSERT_TRUE(working.wait());
  task.cancel();
  EXPECT_THROW(task.value(), CancellationError);
  EXPECT_TRUE(workEnded);
}

// A thread with no value set reads 0. The tests set 5 inside the task, so the number read tells
// whether the work sees the task's values.
TaskLocal<int> gTag{0};

TEST(BlockingWorkTest, AlreadyCancelledTaskGivesAProbeTrueFromTheStart) {
  // Spins until the cancel has arrived, so the work is started from a task already cancelled. The
  // work must still run here, and its result must come back in place of a CancellationError.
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

// Waits (with the guard) until `condition` holds.
template <class F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + testing::kGuard;
  // The condition is checked before the clock, so one that already holds gives true at once. It is
  // called again after each sleep and may do work of its own, as the one that gives places back
  // does.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BlockingWorkTest, AtMostThePlacesRunAtOnceHoweverManyCome) {
  const std::size_t places = BlockingWorkPlaces::shared().capacity();
  // For example, a parallelism of 1 or 2 gives 4 places, and 8 gives 16.
  EXPECT_EQ(places, std::max<std::size_t>(4, 2 * availableParallelism()));
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> callers;
  // Three callers for each place, so most must wait: 12 callers if there are 4 places.
  for (std::size_t i = 0; i < 3 * places; ++i) {
    callers.emplace_back([&] {
      runBlockingWork([&](const CancellationProbe&) {
        std::size_t now = ++running;
        // Raises most to now if now is higher. A failed exchange reloads seen, so the loop also
        // ends when another thread has stored as much: with now 3 and seen 2, a 4 stored meanwhile
        // stays.
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Keeps the place long enough for other callers to pile up. Without it each work could end
        // before the next began, and the limit would never be reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
      });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_LE(most.load(), places);
  EXPECT_EQ(BlockingWorkPlaces::shared().inUse(), 0u);
}

TEST(BlockingWorkTest, ATaskCancelledWhileItWaitsForAPlaceNeverRunsItsWork) {
  auto& shared = BlockingWorkPlaces::shared();
  testing::Event release;
  std::vector<std::thread> holders;
  // Takes every place, so the task started below has to wait in line.
  for (std::size_t i = 0; i < shared.capacity(); ++i) {
    holders.emplace_back(
        [&] { runBlockingWork([&](const CancellationProbe&) { release.wait(); }); });
  }
  ASSERT_TRUE(eventually([&] { return shared.inUse() == shared.capacity(); }));
  std::atomic<bool> ran{false};
  auto waiting = startTask([&] { runBlockingWork([&](const CancellationProbe&) { ran = true; }); });
  // The cancel must hit a request that is already in line, not a task that has yet to ask for a
  // place.
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 1; }));
  waiting.cancel();
  EXPECT_THROW(waiting.value(), CancellationError);
  // Checked while all places are still held: the cancelled request has left the line, so the
  // release has nobody to grant a place to.
  EXPECT_EQ(shared.waiting(), 0u);
  release.set();
  for (auto& holder : holders) holder.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(shared.inUse(), 0u);
}

TEST(BlockingWorkTest, AThreadInAPlaceRunsTheWorkItselfOutsideItsTask) {
  // As the bridge runs a blocking call: its task holds a place and occupies it.
  testing::Event working;
  std::atomic<bool> cancelSeen{false};
  auto task = startTask([&] {
    auto place = BlockingWorkPlaces::shared().acquire();
    return gTag.withValue(5, [&] {
      // Inside occupy, runBlockingWork must use the calling thread. The thread id, the tag and
      // isInTask are read within the work, to show that it stays on this thread yet sees neither
      // the task nor its values.
      return place.occupy([&] {
        const auto caller = std::this_thread::get_id();
        auto facts = runBlockingWork([&](const CancellationProbe&) {
          return std::tuple(std::this_thread::get_id() == caller, gTag.get(), isInTask());
        });
        // Although the work runs outside the task, its probe must still follow the task's cancel,
        // or this loop would not end.
        runBlockingWork([&](const CancellationProbe& probe) {
          working.set();
          while (!probe.isCancelled()) std::this_thread::yield();
          cancelSeen = true;
        });
        return std::tuple_cat(facts, std::tuple(gTag.get(), isInTask()));
      });
    });
  });
  ASSERT_TRUE(working.wait());
  task.cancel();
  auto [here, tagInWork, inTaskInWork, tagAfter, inTaskAfter] = task.value();
  EXPECT_TRUE(here);
  EXPECT_EQ(tagInWork, 0);
  EXPECT_FALSE(inTaskInWork);
  EXPECT_EQ(tagAfter, 5);  // the task and its values are back once the work has ended
  EXPECT_TRUE(inTaskAfter);
  EXPECT_TRUE(cancelSeen);
  EXPECT_EQ(BlockingWorkPlaces::shared().inUse(), 0u);
}

TEST(BlockingWorkPlacesTest, GrantsInOrderOfArrivalAndNeverMoreThanItHas) {
  BlockingWorkPlaces places(2);
  std::vector<int> order;
  std::vector<BlockingWorkPlaces::Place> held;
  auto grant = [&](int n) {
    // Keeps each granted place in held. Dropping it here would give it back at once and let the
    // next request through.
    return [&, n](BlockingWorkPlaces::Place place) {
      order.push_back(n);
      held.push_back(std::move(place));
    };
  };
  std::vector<std::shared_ptr<BlockingWorkPlaces::Request>> requests;
  // Index i holds request i + 1, so requests[3] below is request 4.
  for (int n = 1; n <= 5; ++n) requests.push_back(places.request(grant(n)));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));  // at once, while places were free
  EXPECT_EQ(places.waiting(), 3u);
  // Only a request still in line can be withdrawn, so a second try gives false, as does one for a
  // granted request.
  EXPECT_TRUE(places.withdraw(requests[3]));
  EXPECT_FALSE(places.withdraw(requests[3]));
  EXPECT_FALSE(places.withdraw(requests[0]));  // granted already
  EXPECT_EQ(places.waiting(), 2u);
  {
    // The place goes back when first is destroyed, after erase is done. That sets off the next
    // grant, which pushes into held and must not do so in the middle of a change to it.
    auto first = std::move(held.front());
    held.erase(held.begin());
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  {
    // The places of 2 and 3 go back while held is already empty. Request 5 takes one of them and
    // the other stays free, which leaves one in use.
    auto gone = std::move(held);  // gives back two places as it goes
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5}));  // 4 was withdrawn
  EXPECT_EQ(places.inUse(), 1u);
  EXPECT_EQ(places.waiting(), 0u);
  held.clear();
  EXPECT_EQ(places.inUse(), 0u);
}

TEST(BlockingWorkPlacesTest, AThreadWaitingForAPlaceGoesAheadOfTheRequestsWithoutOne) {
  BlockingWorkPlaces places(1);
  std::mutex mutex;
  std::vector<std::string> order;               // guarded by mutex
  std::vector<BlockingWorkPlaces::Place> held;  // guarded by mutex: the requests' places
  // An optional, so that reset can give the place back at a chosen moment.
  std::optional<BlockingWorkPlaces::Place> first = places.acquire();
  std::vector<std::shared_ptr<BlockingWorkPlaces::Request>> burst;
  for (int n = 1; n <= 3; ++n) {
    burst.push_back(places.request([&, n](BlockingWorkPlaces::Place place) {
      std::lock_guard lock(mutex);
      order.push_back("request " + std::to_string(n));
      held.push_back(std::move(place));
    }));
  }
  std::thread thread([&] {
    auto place = places.acquire();
    std::lock_guard lock(mutex);
    order.push_back("thread");
  });
  // All three requests and the thread must be in line before the place is freed. Otherwise a
  // request could be granted before the thread had arrived, and the order would prove nothing.
  ASSERT_TRUE(eventually([&] { return places.waiting() == 4; }));
  first.reset();
  // Every place is given back as soon as it is granted, until all four have had one.
  const bool allGranted = eventually([&] {
    // Declared before the lock, so destroyed after it is released. Giving a place back can run the
    // next grant, which locks the same mutex.
    std::vector<BlockingWorkPlaces::Place> done;  // given back outside the lock
    std::lock_guard lock(mutex);
    done.swap(held);
    return order.size() == 4;
  });
  thread.join();
  EXPECT_TRUE(allGranted);
  EXPECT_EQ(order, (std::vector<std::string>{"thread", "request 1", "request 2", "request 3"}));
  EXPECT_EQ(places.inUse(), 0u);
}

TEST(BlockingWorkPlacesTest, SparePlacesAreTakenOnlyWhileNobodyWaitsAndGoBackWithTheirHolder) {
  BlockingWorkPlaces places(4);
  {
    SpareBlockingPlaces outside(3);  // no place occupied on this thread
    EXPECT_EQ(outside.count(), 0u);
  }
  auto place = places.acquire();
  place.occupy([&] {
    // Declared outside the inner block because the grant comes as the spares are destroyed, and it
    // stores the place here.
    BlockingWorkPlaces::Place later;
    std::shared_ptr<BlockingWorkPlaces::Request> request;
    {
      SpareBlockingPlaces spare(10);
      // Ten were asked for, but of the 4 places one is occupied, which leaves 3.
      EXPECT_EQ(spare.count(), 3u);
      EXPECT_EQ(places.inUse(), 4u);
      request =
          places.request([&](BlockingWorkPlaces::Place granted) { later = std::move(granted); });
      EXPECT_FALSE(later);
      SpareBlockingPlaces more(1);  // one waits: none for spares
      EXPECT_EQ(more.count(), 0u);
    }
    EXPECT_TRUE(later);  // the spares went back to the one in line
    // The occupied place and the one in later. Of the three spares given back, one went to the
    // request and two are free.
    EXPECT_EQ(places.inUse(), 2u);
  });
}

}  // namespace
}  // namespace platform::concurrency
