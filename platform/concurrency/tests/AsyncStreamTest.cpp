/*
 * Checks that a stream delivers values sent from several threads, then its end or its error, and
 * that cancelling the reading task ends its read. Copies of a stream share one state, which is how
 * senders and the reader capture it by value and still meet.
 */
#include <platform/concurrency/AsyncStream.h>
#include <platform/concurrency/CancellationError.h>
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

class AsyncStreamTest : public ::testing::TestWithParam<int> {};

// Every value of every producer arrives exactly once, in each producer's order, then the end.
TEST_P(AsyncStreamTest, ManyProducersDeliverEverythingOnceThenEnd) {
  const int producers = GetParam();
  constexpr int kPerProducer = 1000;
  AsyncStream<std::pair<int, int>> stream;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([stream, p] {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(stream.send({p, i}));
    });
  }
  // Finishes only after every producer is joined, as a send after the finish returns false. It has
  // its own thread so that reading goes on beside the sending.
  std::thread finisher([&] {
    for (auto& t : threads) t.join();
    stream.finish();
  });
  auto reader = startTask([stream, producers] {
    // One counter per producer, because values of different producers may interleave: after {0,0},
    // {1,0}, {0,1} it starts with 2, 1.
    std::vector<int> nextExpected(producers, 0);
    int count = 0;
    while (auto value = stream.next()) {
      auto [p, i] = *value;
      EXPECT_EQ(i, nextExpected[p]++);
      ++count;
    }
    EXPECT_FALSE(stream.next().has_value());  // the end stays
    return count;
  });
  // With 0 producers the stream ends with nothing read and the count is 0; with 8 it is 8000.
  EXPECT_EQ(reader.value(), producers * kPerProducer);
  finisher.join();
  EXPECT_FALSE(stream.send({0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Counts, AsyncStreamTest, ::testing::Values(0, 1, 2, 4, 8));

TEST(AsyncStreamBehaviourTest, FinishWithErrorDrainsFirstThenThrows) {
  AsyncStream<int> stream;
  stream.send(1);
  stream.finish(std::make_exception_ptr(std::runtime_error("capture failed")));
  // This finish carries no error. If it replaced the first, the reads after the 1 would report a
  // plain end and not throw.
  stream.finish();  // the first finish stays
  EXPECT_EQ(stream.next(), 1);
  EXPECT_THROW(stream.next(), std::runtime_error);
  EXPECT_THROW(stream.next(), std::runtime_error);
}

TEST(AsyncStreamBehaviourTest, CancellationEndsAWaitingReader) {
  AsyncStream<int> stream;
  testing::Event waiting;
  auto reader = startTask([&] {
    // Set just before the read, so the cancel may arrive before the wait or during it. Either way
    // the read must throw.
    waiting.set();
    return stream.next();
  });
  ASSERT_TRUE(waiting.wait());
  reader.cancel();
  EXPECT_THROW(reader.value(), CancellationError);
}

}  // namespace
}  // namespace platform::concurrency
