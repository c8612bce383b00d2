// The shared output: whole lines, in order, held answers leaving together at release, and a
// bounded backlog when nobody reads.
#include "../src/LineWriter.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace native_bridge {
namespace {

// Everything the pipe holds now, without waiting.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

TEST(LineWriter, HeldLinesLeaveInOneWriteAtReleaseAndLinesStayWhole) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  LineWriter writer(fds[1]);
  writer.writeLine(1, "first");
  EXPECT_EQ(drain(fds[0]), "1\tfirst\n");

  writer.hold();
  writer.writeLine(2, R"({"t":"result","id":1,"value":null})");
  std::thread([&] { writer.writeLine(-3, "from another thread"); }).join();
  EXPECT_EQ(drain(fds[0]), "");  // held
  writer.release();
  EXPECT_EQ(drain(fds[0]),
            "2\t{\"t\":\"result\",\"id\":1,\"value\":null}\n-3\tfrom another thread\n");
  writer.release();  // nothing queued: nothing written
  EXPECT_EQ(drain(fds[0]), "");

  // Many threads at once: every line arrives whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) writer.writeLine(t, std::string(100, char('a' + t)));
    });
  }
  std::string all;
  while (all.size() < 4 * 100 * 103) all += drain(fds[0]);
  for (auto& thread : threads) thread.join();
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = all.substr(start, end - start);
    ASSERT_EQ(line.size(), 102u) << line;
    EXPECT_EQ(line.substr(2), std::string(100, char('a' + (line[0] - '0'))));
  }
  EXPECT_EQ(start, all.size());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LineWriter, LinesOfEverySizeInTurnArriveWholeAndInOrder) {
  // The writer's buffers take turns and a large one is let go: nothing of an earlier write may
  // show up again, and nothing may be lost between them.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string expected;
  std::string received;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
    LineWriter writer(fds[1]);
    const std::size_t sizes[] = {5, 3 << 20, 7, 100, 2 << 20, 1, 64 << 10, 3};
    int channel = 0;
    for (std::size_t size : sizes) {
      bool held = channel % 3 == 1;
      if (held) writer.hold();
      for (int i = 0; i < 2; ++i, ++channel) {
        std::string message(size, char('a' + channel % 26));
        writer.writeLine(channel, message);
        expected += std::to_string(channel) + "\t" + message + "\n";
      }
      if (held) writer.release();
    }
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

using testing::eventually;

// A pipe that holds one page, so that a writer blocks soon.
void smallPipe(int fds[2]) {
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
}

TEST(LineWriter, NobodyReadingStopsTheWritersAtTheBoundAndReadingLetsThemOn) {
  int fds[2];
  smallPipe(fds);
  constexpr std::size_t kBound = 64 << 10;
  constexpr int kThreads = 4;
  constexpr int kLines = 16;
  LineWriter writer(fds[1], kBound);
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        writer.writeLine(t, std::to_string(i) + std::string(16 << 10, char('a' + t)));
        ++written;
      }
    });
  }
  // A megabyte of lines against 64 KiB of bound and a page of pipe: they cannot all be taken.
  ASSERT_TRUE(eventually([&] { return writer.isFull(); }));
  EXPECT_LT(written.load(), kThreads * kLines);
  EXPECT_LE(writer.backlog(), kBound);
  std::atomic<bool> roomAgain{false};
  std::thread reader([&] {
    writer.waitUntilNotFull();
    roomAgain = true;
  });
  // One line larger than the bound gets in too, once the backlog before it has gone.
  std::thread large([&] { writer.writeLine(9, std::string(kBound * 3, 'z')); });
  std::string all;
  std::thread drain([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  });
  for (auto& thread : threads) thread.join();
  large.join();
  reader.join();
  ::close(fds[1]);
  drain.join();
  EXPECT_TRUE(roomAgain);
  EXPECT_EQ(writer.backlog(), 0u);
  // Every line whole, and each thread's in its order.
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = all.substr(start, end - start);
    if (line[0] == '9') {
      EXPECT_EQ(line, "9\t" + std::string(kBound * 3, 'z'));
      continue;
    }
    const int t = line[0] - '0';
    const std::string number = std::to_string(next[t]++);
    EXPECT_EQ(line, std::to_string(t) + "\t" + number + std::string(16 << 10, char('a' + t)));
  }
  EXPECT_EQ(start, all.size());
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  ::close(fds[0]);
}

TEST(LineWriter, ALineWaitingForRoomWritesTheHeldLinesItselfSoTheHolderMayWaitForIt) {
  // As the reader, holding writes, waits for a thread (an effect's clean-up joining it) whose
  // line is behind held lines that fill the backlog.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr std::size_t kBound = 64 << 10;
  LineWriter writer(fds[1], kBound);
  std::string all;
  std::thread drain([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  });
  writer.hold();
  const std::string held(kBound, 'h');
  std::thread([&] { writer.writeLine(1, held); }).join();  // queued: writes are held
  ASSERT_TRUE(writer.isFull());
  std::atomic<bool> sent{false};
  std::thread behind([&] {
    writer.writeLine(2, "behind");
    sent = true;
  });
  const bool sentWhileHeld = eventually([&] { return sent.load(); });
  writer.release();
  behind.join();
  EXPECT_TRUE(sentWhileHeld);
  ::close(fds[1]);
  drain.join();
  EXPECT_EQ(all, "1\t" + held + "\n2\tbehind\n");
  ::close(fds[0]);
}

TEST(LineWriter, AWaitingLineOfAClosedChannelIsDroppedAndAFailedWriteLetsEveryWaiterGo) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  smallPipe(fds);
  LineWriter writer(fds[1], 8 << 10);
  const std::string first(16 << 10, 'a');
  std::thread blocked([&] { writer.writeLine(1, first); });  // more than the pipe holds
  ASSERT_TRUE(eventually([&] { return writer.backlog() != 0; }));
  std::atomic<bool> closed{false};
  std::thread waiting([&] { writer.writeLine(2, "after the close", &closed); });
  ASSERT_TRUE(eventually([&] { return writer.linesWaiting() == 1; }));
  EXPECT_TRUE(writer.isFull());
  closed = true;
  std::string all;
  char buffer[4096];
  while (all.size() < first.size() + 3) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    all.append(buffer, static_cast<std::size_t>(n));
  }
  blocked.join();
  waiting.join();
  EXPECT_EQ(all, "1\t" + first + "\n");
  writer.writeLine(3, "next");  // nothing waits: it is written at once
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "3\tnext\n");

  // A reader that goes away: the write fails, and every line waiting behind it goes.
  std::thread writing([&] { writer.writeLine(4, first); });
  ASSERT_TRUE(eventually([&] { return writer.backlog() != 0; }));
  std::thread behind([&] { writer.writeLine(5, std::string(1 << 10, 'b')); });
  ASSERT_TRUE(eventually([&] { return writer.linesWaiting() == 1; }));
  ::close(fds[0]);
  writing.join();
  behind.join();
  EXPECT_EQ(writer.backlog(), 0u);
  EXPECT_FALSE(writer.isFull());
  ::close(fds[1]);
}

}  // namespace
}  // namespace native_bridge
