// RecordingTestSupport: what the tests of `strovel record` on a real X server share: shell
// commands, waiting, a window of one colour, the recorder as a child process, a pixel of a
// recorded frame.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <platform/capture/ShareableContent.h>

extern char** environ;

namespace strovel::testing {

namespace capture = platform::capture;
using json = nlohmann::json;
using namespace std::chrono_literals;

inline std::string sourceDir() { return std::getenv("TESSERINE_SOURCE_DIR"); }
inline std::string binaryDir() { return std::getenv("TESSERINE_BINARY_DIR"); }

// Output of a shell command; fails the test when it does not succeed.
inline std::string runChecked(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A window of one colour shown by the fixture's helper, closed with the object.
class ColourWindow {
 public:
  ColourWindow(const std::string& name, const std::string& rgb, int x, int y, int w, int h,
               const std::string& flags = "") {
    std::string command = "exec /usr/bin/python3 " + sourceDir() +
                          "/tests/fixtures/x11/colour-window.py " + name + " " + rgb + " " +
                          std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                          " " + std::to_string(h) + " " + flags;
    pipe_ = popen(command.c_str(), "r");
    char line[64] = {};
    if (!fgets(line, sizeof line, pipe_)) ADD_FAILURE() << "no window " << name;
    id_ = std::uint32_t(std::strtoul(line, nullptr, 10));
    // The window manager may still move it: wait until the list shows it where it stays.
    waitFor([&] { return frame().width == w; }, 5s);
    std::this_thread::sleep_for(300ms);
  }
  ~ColourWindow() {
    for (const auto& w : capture::listWindows(false)) {
      if (w.windowId == id_ && w.ownerPid > 0) kill(w.ownerPid, SIGTERM);
    }
    pclose(pipe_);
  }
  std::uint32_t id() const { return id_; }
  capture::ScreenRect frame() const {
    for (const auto& w : capture::listWindows(true)) {
      if (w.windowId == id_) return w.frame;
    }
    return {};
  }

 private:
  FILE* pipe_ = nullptr;
  std::uint32_t id_ = 0;
};

// `strovel record` as a child: the configuration on standard input, messages read from its
// standard output.
class RecordProcess {
 public:
  explicit RecordProcess(const json& configuration) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = binaryDir() + "/bin/strovel";
    char* argv[] = {program.data(), const_cast<char*>("record"), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    std::string text = configuration.dump();
    if (write(in[1], text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(in[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      std::string partial;
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        partial.append(buffer, size_t(n));
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
          std::lock_guard lock(mutex_);
          lines_.push_back(json::parse(partial.substr(0, end), nullptr, false));
          partial.erase(0, end + 1);
        }
      }
      close(fd);
    });
  }
  ~RecordProcess() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    reader_.join();
  }
  void signal(int s) { kill(pid_, s); }
  std::size_t count(const std::string& type) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.is_object() && l.value("type", "") == type;
    return n;
  }
  bool waitForCount(const std::string& type, std::size_t n, std::chrono::milliseconds limit = 30s) {
    return waitFor([&] { return count(type) >= n; }, limit);
  }
  // Waits for the n-th "recordingPrepared", starts that session with SIGCONT and waits for its
  // "recordingResumed".
  bool startSession(std::size_t n) {
    if (!waitForCount("recordingPrepared", n)) return false;
    signal(SIGCONT);
    return waitForCount("recordingResumed", n);
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<json> lines_;
};

inline json readJSON(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// "r,g,b" of the pixel at (x, y) of the first frame of a recording (a still screen is written
// as its first frame and one repeat a second).
inline std::array<int, 3> pixel(const std::filesystem::path& video, int x, int y) {
  auto png = video.parent_path() / ("frame-" + video.stem().string() + ".png");
  runChecked("ffmpeg -v error -y -i '" + video.string() + "' -frames:v 1 '" + png.string() + "'");
  std::string text = runChecked(
      "/usr/bin/convert '" + png.string() + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
      std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
      "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
  std::array<int, 3> rgb{};
  std::sscanf(text.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

inline ::testing::AssertionResult near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > 40) {
      return ::testing::AssertionFailure()
             << "got " << got[0] << "," << got[1] << "," << got[2] << " want " << want[0] << ","
             << want[1] << "," << want[2];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace strovel::testing
