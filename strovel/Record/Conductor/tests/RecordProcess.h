// RecordProcess: one recorder program run as a child for a recording: the configuration on its
// standard input, its standard output read message by message, its standard error into a file,
// real signals; each wait ends after a guard of 30 s.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace strovel::testing {

// The test build of a recorder program in the build's tests folder.
inline std::string testProgram(const std::string& name) {
  const char* dir = std::getenv("TESSERINE_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/tests/" + name;
}

using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr auto kGuard = std::chrono::seconds(30);

// One `strovel record` child: configuration on standard input, standard output read line by
// line, standard error into a file.
class RecordProcess {
 public:
  RecordProcess(const TempDir& dir, const json& configuration,
                const std::string& exe = testProgram("strovel-test-recorders"))
      : dir_(dir) {
    std::ofstream(dir_ / "config.json") << configuration.dump();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string control = "STROVEL_TEST_CONTROL_DIR=" + dir_.path().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open((dir_ / "config.json").c_str(), O_RDONLY);
      int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::putenv(control.data());
      ::execl(exe.c_str(), exe.c_str(), "record", "--log-level", "debug", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~RecordProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Waits for the next standard-output message of `type` (or fails after the guard).
  bool waitForMessage(const std::string& type) {
    auto deadline = Clock::now() + kGuard;
    while (Clock::now() < deadline) {
      for (; seen_ < messages_.size(); ++seen_) {
        if (messages_[seen_].value("type", "") == type) {
          ++seen_;
          return true;
        }
      }
      if (!readSome(deadline)) return false;
    }
    return false;
  }

  bool waitForLog(const std::string& text) const {
    auto deadline = Clock::now() + kGuard;
    while (Clock::now() < deadline) {
      if (readFile(dir_ / "recording" / "strovel.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit code, once the process has ended (-1 when it did not end or died of a signal).
  int waitForExit() {
    auto deadline = Clock::now() + kGuard;
    while (readSome(deadline)) {
    }
    int status = 0;
    while (Clock::now() < deadline) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  std::vector<std::string> messageTypes() const {
    std::vector<std::string> types;
    for (const auto& message : messages_) types.push_back(message.value("type", ""));
    return types;
  }
  const std::vector<json>& messages() const { return messages_; }
  json standardErrorRecord() const { return json::parse(readFile(dir_ / "stderr")); }

 private:
  // Reads what is there; false at end of file or past the deadline.
  bool readSome(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, n);
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        json message = json::parse(line, nullptr, false);
        // Only the recorder's messages; log lines reach standard output only on early errors.
        if (message.is_object() && message.value("strovel", false)) messages_.push_back(message);
      }
      return true;
    }
    return false;
  }

  const TempDir& dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::vector<json> messages_;
  std::size_t seen_ = 0;
};

}  // namespace strovel::testing
