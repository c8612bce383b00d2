// The shared output: whole lines, in order, and held answers leaving together at release.
#include "../src/LineWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
}  // namespace native_bridge
