#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <graph/Run.h>
#include <platform/concurrency/Task.h>

#include "TestNodes.h"

namespace graph {
namespace {

using testing::Add;
using testing::Delay;
using testing::ints;
using testing::Value;
using testing::values;
using G = Graph<Value>;

// Returns `counts[i]` outputs for the i-th item (counting from 0), each a copy of the item;
// counts past the end are 1. The flush returns `flushCount` copies of the last item seen.
struct Burst {
  using Item = Value;
  std::vector<int> counts;
  int flushCount = 0;
  size_t seen = 0;
  Value last;
  std::vector<Value> push(Value x) {
    last = x;
    int n = seen < counts.size() ? counts[seen] : 1;
    ++seen;
    return std::vector<Value>(n, x);
  }
  std::vector<Value> flush() { return std::vector<Value>(flushCount, last); }
};

// Counts its pushes in a shared counter, optionally sleeping or failing on one of them.
struct Probe {
  using Item = Value;
  std::shared_ptr<std::atomic<int>> pushes = std::make_shared<std::atomic<int>>(0);
  int failOn = -1;
  std::chrono::milliseconds sleep{0};
  std::shared_ptr<std::atomic<bool>> sleptThrough = std::make_shared<std::atomic<bool>>(false);
  std::vector<Value> push(Value x) {
    int n = (*pushes)++;
    if (n == failOn) throw std::runtime_error("node failed");
    if (sleep.count()) {
      std::this_thread::sleep_for(sleep);
      *sleptThrough = true;
    }
    return {x};
  }
  std::vector<Value> flush() { return {}; }
};

// Runs without fusing and records every batch the report receives.
std::vector<std::vector<int>> batches(G g, std::vector<Value> items) {
  std::vector<std::vector<int>> out;
  ArrayStream<Value> input(std::move(items));
  runOver(std::move(g), input, [&](std::vector<Value> b) { out.push_back(ints(b)); });
  return out;
}

using Batches = std::vector<std::vector<int>>;

TEST(GraphRun, EmptyInputGivesOnlyTheFlushOutput) {
  G g = Series(G::node(Burst{{}, 2, 0, Value{7}}));
  EXPECT_EQ(ints(run(g, {})), (std::vector<int>{7, 7}));
}

TEST(GraphRun, DelayedOutputsAppearAtTheFlushAndReportSeesEveryPush) {
  EXPECT_EQ(batches(G::node(Delay{3, {}}), values({1, 2, 3})), (Batches{{}, {}, {}, {1, 2, 3}}));
  // The first node's flush passes through the second before the second flushes: nothing lost.
  G chain = Series(G::node(Delay{2, {}}), G::node(Add{10, ""}), G::node(Delay{3, {}}));
  EXPECT_EQ(ints(run(chain, values({1, 2, 3, 4}))), (std::vector<int>{11, 12, 13, 14}));
}

TEST(GraphRun, ParallelJoinsTheKthOutputsAndHoldsTheSurplus) {
  // One output per item against nothing for the first item and two for the second.
  G g = Parallel(G::node(Add{0, ""}), G::node(Burst{{0, 2}, 0, 0, {}}));
  EXPECT_EQ(batches(g, values({1, 2})), (Batches{{}, {3, 4}, {}}));
  // One branch: its outputs pass through unchanged.
  EXPECT_EQ(ints(run(Parallel(G::node(Add{1, ""})), values({1, 2}))), (std::vector<int>{2, 3}));
  // Three branches join in branch order into the first branch's item.
  std::vector<Value> out = run(Parallel(G::node(Add{1, ""}), G::node(Add{2, ""}),
                                        Series(G::node(Add{3, ""}), G::node(Add{4, ""}))),
                               values({0}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].v, 10);
  EXPECT_EQ(out[0].joined, 3);
}

TEST(GraphRun, BranchesEndingWithDifferentCountsFailAtTheFlush) {
  // Five outputs against four: four joined outputs are reported, then the flush fails.
  G g = Parallel(G::node(Burst{{1, 1, 1, 1}, 1, 0, {}}), G::node(Burst{{1, 1, 1, 1}, 0, 0, {}}));
  std::vector<int> reported;
  ArrayStream<Value> input(values({1, 2, 3, 4}));
  try {
    runOver(std::move(g), input, [&](std::vector<Value> b) {
      for (auto& v : b) reported.push_back(v.v);
    });
    FAIL() << "expected parallelPartsReturnedDifferentCounts";
  } catch (const GraphError& e) {
    EXPECT_EQ(e, GraphError::parallelPartsReturnedDifferentCounts());
  }
  EXPECT_EQ(reported, (std::vector<int>{2, 4, 6, 8}));
}

TEST(GraphRun, UnfusedEmptyParallelDropsEveryItem) {
  EXPECT_EQ(batches(Parallel(std::vector<G>{}), values({1, 2})), (Batches{{}, {}, {}}));
  EXPECT_THROW(run(Parallel(std::vector<G>{}), values({1})), GraphError);
}

TEST(GraphRun, BranchesRunInLockstep) {
  Probe a, b, c;
  G g = Series(Parallel(G::node(a), Series(G::node(b), Parallel(G::node(c)))));
  // Before each item is read, every branch has processed exactly the items read so far.
  struct Checking {
    Probe &a, &b, &c;
    int given = 0;
    std::optional<Value> next() {
      EXPECT_EQ(*a.pushes, given);
      EXPECT_EQ(*b.pushes, given);
      EXPECT_EQ(*c.pushes, given);
      if (given == 20) return std::nullopt;
      return Value{given++};
    }
  } input{a, b, c};
  std::vector<int> out;
  run(g, input, [&](Value v) { out.push_back(v.v); });
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[5], 10);
}

TEST(GraphRun, AFailingBranchEndsTheRunAfterEarlierBranchesAnswered) {
  Probe slow;
  slow.sleep = std::chrono::milliseconds(20);
  Probe failing;
  failing.failOn = 1;
  Probe third;
  G g = Parallel(G::node(slow), G::node(failing), G::node(third));
  try {
    run(g, values({1, 2, 3}));
    FAIL() << "expected the node's error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "node failed");
  }
  EXPECT_TRUE(*slow.sleptThrough);
  EXPECT_EQ(*slow.pushes, 2);  // the third item was never read
  // A later branch had the second item too, but the run does not wait for its answer: it may
  // have been stopped before taking it.
  EXPECT_GE(*third.pushes, 1);
  EXPECT_LE(*third.pushes, 2);
}

TEST(GraphRun, ReportErrorEndsTheRunAndStopsTheBranches) {
  Probe a, b;
  G g = Parallel(G::node(a), G::node(b));
  int calls = 0;
  ArrayStream<Value> input(values({1, 2, 3}));
  EXPECT_THROW(run(g, input,
                   [&](Value) {
                     if (++calls == 2) throw std::logic_error("report failed");
                   }),
               std::logic_error);
  EXPECT_EQ(*a.pushes, 2);
}

TEST(GraphRun, CancellationStopsBeforeTheNextPushInEveryBranch) {
  Probe top, a, b;
  std::stop_source source;
  G g = Series(G::node(top), Parallel(G::node(a), Series(Parallel(G::node(b)))));
  struct Cancelling {
    std::stop_source& source;
    int given = 0;
    std::optional<Value> next() {
      if (given == 2) source.request_stop();
      return Value{given++};  // never ends by itself
    }
  } input{source};
  EXPECT_THROW(run(
                   g, input, [](Value) {}, source.get_token()),
               CancellationError);
  EXPECT_EQ(*top.pushes, 2);
  EXPECT_EQ(*a.pushes, 2);
  EXPECT_EQ(*b.pushes, 2);
}

TEST(GraphRun, CancellationFromAnotherThreadEndsARunningGraph) {
  std::stop_source source;
  struct Endless {
    std::optional<Value> next() { return Value{1}; }
  } input;
  Probe a, b;
  std::thread canceller([&] {
    while (*a.pushes < 50) std::this_thread::yield();
    source.request_stop();
  });
  EXPECT_THROW(run(
                   Parallel(G::node(a), G::node(b)), input, [](Value) {}, source.get_token()),
               CancellationError);
  canceller.join();
  // A branch that saw the stop before its push is at most one item behind.
  EXPECT_LE(std::abs(*a.pushes - *b.pushes), 1);
}

TEST(GraphRun, CancellingThePlatformTaskCancelsTheRun) {
  Probe a, b;
  struct Endless {
    std::optional<Value> next() { return Value{1}; }
  };
  auto task = platform::concurrency::startTask([a, b] {
    Endless input;
    run(Parallel(G::node(a), G::node(b)), input, [](Value) {});
  });
  while (*a.pushes < 10) std::this_thread::yield();
  task.cancel();
  EXPECT_TRUE(platform::concurrency::isCancellationError(task.error()));
}

}  // namespace
}  // namespace graph
