#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <strovel/Utilities/ConcurrentMap.h>
#include <strovel/Utilities/RingBuffer.h>
#include <strovel/Utilities/Timeout.h>

namespace strovel {
namespace {

using namespace std::chrono_literals;

TEST(RingBufferTest, KeepsTheNewestOldestFirst) {
  struct Case {
    int capacity;
    std::vector<std::string> appended, expected;
  } cases[] = {{3, {"A", "B", "C", "D"}, {"B", "C", "D"}},
               {3, {"A", "B"}, {"A", "B"}},
               {1, {"A", "B", "C"}, {"C"}},
               {2, {}, {}}};
  for (const auto& c : cases) {
    RingBuffer<std::string> buffer(c.capacity);
    for (const auto& e : c.appended) buffer.append(e);
    EXPECT_EQ(buffer.toVector(), c.expected);
    EXPECT_EQ(buffer.count(), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(buffer.last(),
              c.expected.empty() ? std::nullopt : std::optional<std::string>(c.expected.back()));
  }
}

TEST(RingBufferTest, IteratorsSeeASnapshotAndClearEmpties) {
  RingBuffer<int> buffer(3);
  buffer.append(1);
  buffer.append(2);
  auto it = buffer.makeIterator();
  buffer.append(3);
  buffer.append(4);
  std::vector<int> seen;
  for (; it != std::default_sentinel; ++it) seen.push_back(*it);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(buffer.toVector(), (std::vector<int>{2, 3, 4}));
  buffer.clear();
  EXPECT_TRUE(buffer.toVector().empty());
  EXPECT_FALSE(buffer.last().has_value());
}

TEST(RingBufferTest, ReadersAndWritersTogether) {
  RingBuffer<int> buffer(8);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) buffer.append(i);
    done = true;
  });
  while (!done) {
    auto v = buffer.toVector();
    for (std::size_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], v[i - 1] + 1);
  }
  writer.join();
  EXPECT_EQ(buffer.last(), 19999);
}

TEST(TimeoutTest, SynchronousFormCallsOnTimeoutOnlyWhenLate) {
  std::atomic<int> late = 0;
  EXPECT_EQ(withTimeout(
                10.0, [] { return 1; }, [&] { ++late; }),
            1);
  EXPECT_EQ(late, 0);
  std::atomic<bool> called = false;
  int value = withTimeout(
      0.01,
      [&] {
        while (!called) std::this_thread::sleep_for(1ms);  // waits for the watchdog
        return 2;
      },
      [&] { called = true; });
  EXPECT_EQ(value, 2);
}

TEST(TimeoutTest, AsynchronousForm) {
  EXPECT_EQ(withTimeout(30.0, std::runtime_error("late"), [] { return 7; }), 7);
  EXPECT_THROW(withTimeout(30.0, std::runtime_error("late"),
                           []() -> int { throw std::logic_error("body"); }),
               std::logic_error);
  std::atomic<bool> release = false;
  try {
    withTimeout(0.05, std::runtime_error("late"), [&] {
      while (!release && !platform::concurrency::isCurrentTaskCancelled()) {
        std::this_thread::sleep_for(1ms);
      }
      return 0;
    });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "late");
  }
  release = true;
}

TEST(ConcurrentMapTest, KeepsElementOrderAndReportsAFailure) {
  EXPECT_TRUE(concurrentMap(std::vector<int>{}, [](int x) { return x; }).empty());
  // The later elements finish first.
  auto out = concurrentMap(std::vector<int>{3, 2, 1, 0}, [](int x) {
    std::this_thread::sleep_for(std::chrono::milliseconds(x * 20));
    return x * 10;
  });
  EXPECT_EQ(out, (std::vector<int>{30, 20, 10, 0}));
  EXPECT_THROW(concurrentMap(std::vector<int>{1, 2, 3},
                             [](int x) {
                               if (x == 2) throw std::runtime_error("two");
                               return x;
                             }),
               std::runtime_error);
}

}  // namespace
}  // namespace strovel
