// Sends real signals with kill(2) to a child that installed the recorder's signal handlers,
// waiting for each handler's line before the next signal (pending signals of one kind merge).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

class Probe {
 public:
  Probe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::string path =
        std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/tests/strovel_signal_probe";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      ::close(fds[0]);
      execl(path.c_str(), path.c_str(), nullptr);
      _exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }
  pid_t pid() const { return pid_; }

  // The next line, or "" after the failure guard of 30 s.
  std::string nextLine() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, n);
    }
  }

  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

TEST(SignalSourcesTest, EachSignalRunsItsHandlerOnTheRunLoopAndNoneEndsOrSuspendsTheProcess) {
  Probe probe;
  ASSERT_EQ(probe.nextLine(), "prepare");
  ASSERT_EQ(probe.nextLine(), "ready");
  struct Step {
    int signal;
    const char* line;
  } steps[] = {{SIGINT, "interrupt"},     {SIGTSTP, "stop"},     {SIGCONT, "continuation"},
               {SIGUSR1, "info"},         {SIGTSTP, "stop"},     {SIGINT, "interrupt"},
               {SIGCONT, "continuation"}, {SIGTERM, "terminate"}};
  for (const auto& step : steps) {
    ASSERT_EQ(kill(probe.pid(), step.signal), 0);
    ASSERT_EQ(probe.nextLine(), step.line) << "signal " << step.signal;
  }
  // The terminate handler stopped the run loop: the probe ends normally.
  EXPECT_EQ(probe.wait(), 0);
}

}  // namespace
