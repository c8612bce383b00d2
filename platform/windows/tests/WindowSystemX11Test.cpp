// The active window, the window of a process and activation changes on an Xvfb with openbox,
// windows made by colour-window.py and activated by xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <platform/windows/WindowSystem.h>
#include <platform/windows/WindowsError.h>
#include <test_support/XvfbFixture.h>

namespace platform::windows {
namespace {

// Waits (up to a generous bound, a failure guard only) until `probe` holds.
template <class F>
bool eventually(F probe) {
  for (int i = 0; i < 600; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One colour-window.py child.
class ColourWindow {
 public:
  ColourWindow(const std::string& name, int x, int y) {
    std::string script =
        std::string(std::getenv("TESSERINE_SOURCE_DIR")) + "/tests/fixtures/x11/colour-window.py";
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::string xs = std::to_string(x), ys = std::to_string(y);
      ::execl("/usr/bin/python3", "python3", script.c_str(), name.c_str(), "00ff00", xs.c_str(),
              ys.c_str(), "200", "100", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, lines)) id_ = std::strtoul(buffer, nullptr, 10);
    std::fclose(lines);
  }
  ~ColourWindow() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t id() const { return id_; }
  pid_t pid() const { return pid_; }
  void activate() const {
    std::string command = "xdotool windowactivate --sync " + std::to_string(id_);
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

 private:
  pid_t pid_ = -1;
  std::uint32_t id_ = 0;
};

class WindowSystemX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string display = test_support::xvfbDisplay(std::getenv("STROVEL_X11_STATE"));
    ::setenv("DISPLAY", display.c_str(), 1);
  }
};

TEST_F(WindowSystemX11Test, ActiveWindowAndActivations) {
  auto windows = WindowSystem::connect();
  std::atomic<int> changes{0};
  auto watch = windows->watchActivation([&] { ++changes; });
  ColourWindow first("First", 100, 100);
  ColourWindow second("Second", 400, 300);
  ASSERT_NE(first.id(), 0u);
  ASSERT_NE(second.id(), 0u);

  first.activate();
  ASSERT_TRUE(eventually([&] {
    auto active = windows->activeWindow();
    return active && active->id == first.id();
  }));
  int before = changes.load();
  second.activate();
  ASSERT_TRUE(eventually([&] { return changes.load() > before; }));

  auto active = windows->activeWindow();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, second.id());
  EXPECT_EQ(active->pid, second.pid());
  EXPECT_EQ(active->title, "Second");
  EXPECT_EQ(active->bundleIdentifier, "Second");
  ASSERT_TRUE(active->frame);
  // The frame holds the client area the window asked for.
  EXPECT_LE(active->frame->x, 400);
  EXPECT_LE(active->frame->y, 300);
  EXPECT_GE(active->frame->maxX(), 600);
  EXPECT_GE(active->frame->maxY(), 400);

  auto byProcess = windows->windowOfProcess(first.pid());
  ASSERT_TRUE(byProcess);
  EXPECT_EQ(byProcess->id, first.id());
  EXPECT_FALSE(windows->windowOfProcess(1));
  EXPECT_FALSE(windows->window(0x7ffffff0));
  watch->stop();
  watch->stop();
}

TEST_F(WindowSystemX11Test, NoDisplayIsAnError) {
  try {
    WindowSystem::connect(":9999");
    ADD_FAILURE() << "connected";
  } catch (const WindowsError& error) {
    EXPECT_EQ(error.code(), WindowsError::Code::noConnection);
  }
}

}  // namespace
}  // namespace platform::windows
