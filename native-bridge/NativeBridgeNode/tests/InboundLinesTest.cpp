#include <native_bridge_node/InboundLines.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using native_bridge_node::InboundLines;

// What a receiver was given, and on which threads.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
  bool held = false;  // the receiver waits while this is set

  InboundLines::Receiver receiver() {
    return [this](std::string_view line) {
      std::unique_lock lock(mutex);
      lines.emplace_back(line);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
      changed.wait(lock, [&] { return !held; });
    };
  }
  void waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return lines.size() >= count; }));
  }
};

TEST(InboundLines, LinesArriveWholeAndInOrderOnTheReadingThreadAndFinishWaitsForThem) {
  Received received;
  auto lines = InboundLines::start(received.receiver());
  ASSERT_TRUE(lines->hasThread());
  // Lines of every shape, and enough of them to make several batches while the thread reads.
  std::vector<std::string> sent = {"", std::string("a\0b\nc", 5), std::string(3 << 20, 'x'),
                                   "{\"t\":\"call\"}"};
  for (int i = 0; i < 20000; ++i) sent.push_back(std::to_string(i));
  for (const auto& line : sent) lines->push(line);
  lines->finish();  // every line is in once it returns
  {
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.lines.size(), sent.size());
    EXPECT_TRUE(received.lines == sent);
    for (auto thread : received.threads) EXPECT_NE(thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(lines->hasThread());

  // After finish(), and without a reading thread at all, a line is received at once, on the
  // pushing thread.
  lines->push("late");
  lines->finish();
  auto plain = InboundLines::onPushingThread(received.receiver());
  EXPECT_FALSE(plain->hasThread());
  plain->push("at once");
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.lines.size(), sent.size() + 2);
  EXPECT_EQ(received.lines[sent.size()], "late");
  EXPECT_EQ(received.lines.back(), "at once");
  EXPECT_EQ(received.threads[sent.size()], std::this_thread::get_id());
  EXPECT_EQ(received.threads.back(), std::this_thread::get_id());
}

TEST(InboundLines, AReceiverThatTakesItsTimeHoldsUpNoPushAndWakesAfterSleeping) {
  Received received;
  auto lines = InboundLines::start(received.receiver());
  {
    std::lock_guard lock(received.mutex);
    received.held = true;
  }
  lines->push("first");
  received.waitFor(1);
  for (int i = 0; i < 1000; ++i) lines->push("queued " + std::to_string(i));  // returns at once
  {
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.lines.size(), 1u);
    received.held = false;
  }
  received.changed.notify_all();
  received.waitFor(1001);
  // Long after its last look for lines the thread sleeps; a line then still wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lines->push("after a rest");
  received.waitFor(1002);
  lines->finish();
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.lines.at(500), "queued 499");
  EXPECT_EQ(received.lines.back(), "after a rest");
}

TEST(InboundLines, ALinePushedAsTheReaderFallsAsleepStillWakesIt) {
  // The reader looks for lines for a while (a quarter of a millisecond) after its last one and
  // then sleeps; a push and that last look race each other. Pushes spread across that moment
  // must each get their line received, none left waiting for a later push.
  Received received;
  auto lines = InboundLines::start(received.receiver());
  constexpr int kPushes = 300;
  for (int i = 0; i < kPushes; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(150 + (i % 50) * 4));
    lines->push(std::to_string(i));
    received.waitFor(static_cast<std::size_t>(i) + 1);
    if (testing::Test::HasFatalFailure()) break;
  }
  lines->finish();
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.lines.size(), static_cast<std::size_t>(kPushes));
}

}  // namespace
