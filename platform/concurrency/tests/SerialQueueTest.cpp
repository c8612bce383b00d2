#include <platform/concurrency/SerialQueue.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace platform::concurrency {
namespace {

// The number of producers, and whether the queue looks for work before its thread sleeps.
class SerialQueueTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// Items from each producer run in the order that producer queued them, never two at once.
TEST_P(SerialQueueTest, KeepsEachProducersOrderAndRunsOneAtATime) {
  const auto [producers, looks] = GetParam();
  constexpr int kPerProducer = 500;
  std::vector<std::vector<int>> seen(producers);  // touched only on the queue's thread
  int concurrent = 0;
  int maxConcurrent = 0;
  {
    SerialQueue queue("test-serial", std::chrono::microseconds(looks ? 500 : 0));
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          queue.async([&, p, i] {
            maxConcurrent = std::max(maxConcurrent, ++concurrent);
            seen[p].push_back(i);
            --concurrent;
          });
        }
      });
    }
    for (auto& t : threads) t.join();
    // sync() runs after everything queued before it.
    auto total = queue.sync([&] {
      std::size_t n = 0;
      for (auto& s : seen) n += s.size();
      return n;
    });
    EXPECT_EQ(total, static_cast<std::size_t>(producers * kPerProducer));
  }
  for (int p = 0; p < producers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i);
  }
  EXPECT_LE(maxConcurrent, 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, SerialQueueTest,
                         ::testing::Combine(::testing::Values(0, 1, 2, 4, 8), ::testing::Bool()));

TEST(SerialQueueBehaviourTest, SyncRethrowsRunsInlineOnItsOwnThreadAndThreadIsNamed) {
  SerialQueue queue("Media.SamplePump.video");
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);

  // A failing async item is reported and the queue goes on.
  queue.async([] { throw std::runtime_error("ignored"); });
  EXPECT_FALSE(queue.isCurrent());
  auto nested = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    return queue.sync([] { return 3; });  // would wait for itself without the inline rule
  });
  EXPECT_EQ(nested, 3);

  auto name = queue.sync([] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(name, "Media.SamplePum");  // cut to the kernel's 15 bytes
}

TEST(SerialQueueBehaviourTest, DestructorRunsWhatIsQueued) {
  // Also a queue whose thread looks for work a long while: its end stops the look.
  for (auto look : {std::chrono::microseconds(0), std::chrono::microseconds(60'000'000)}) {
    int ran = 0;
    {
      SerialQueue queue("test-drain", look);
      for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
      queue.sync([] {});
    }
    EXPECT_EQ(ran, 100);
  }
}

}  // namespace
}  // namespace platform::concurrency
