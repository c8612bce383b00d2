// The buttons of OwnWindows asked from many threads at once while XTEST presses and releases the
// left button on quillon's Xvfb: every answer asked after the server took a press or a release
// reports it.
#include <platform/windows/OwnWindows.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <test_support/XvfbFixture.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::windows::OwnWindows;

std::string displayName() {
  const char* state = std::getenv("QUILLON_X11_STATE");
  if (state == nullptr) return {};
  return test_support::xvfbDisplay(state);
}

// Presses or releases the left button, and returns once the server has taken it.
class Button {
 public:
  explicit Button(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Button() { xcb_disconnect(c_); }
  bool usable() const { return xcb_connection_has_error(c_) == 0; }
  void set(bool down) {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME,
                        root_, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

TEST(PressedMouseButtons, EveryAnswerAskedAfterAPressOrAReleaseReportsIt) {
  const std::string display = displayName();
  ASSERT_FALSE(display.empty()) << "QUILLON_X11_STATE names no display";
  auto windows = OwnWindows::connect([](std::function<void()> work) { work(); }, display.c_str());
  Button button(display);
  ASSERT_TRUE(button.usable());

  // Each time the server has taken a press or a release, every asker asks a few times at once
  // and must find it; the next change waits until all are done. Between changes nobody asks, so
  // each change is found by the answers themselves, not by reads still under way.
  constexpr int kAskers = 8;
  constexpr int kAsks = 20;
  std::mutex mutex;
  std::condition_variable changed;
  int settled = 0;       // guarded: changes taken by the server so far
  int answered = 0;      // guarded: askers done with the latest change
  bool pressed = false;  // guarded: what the latest change left
  std::atomic<long> wrong{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([&] {
      for (int seen = 0;;) {
        bool expected;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return settled != seen; });
          if (settled < 0) return;
          seen = settled;
          expected = pressed;
        }
        for (int ask = 0; ask < kAsks; ++ask) {
          if (((windows->pressedMouseButtons() & 1) != 0) != expected) wrong.fetch_add(1);
        }
        std::lock_guard lock(mutex);
        ++answered;
        changed.notify_all();
      }
    });
  }
  for (int step = 0; step < 100; ++step) {
    for (bool down : {true, false}) {
      button.set(down);
      // The server writes the raw event to the watching connection in the pass that answers the
      // injector; a moment later it is surely in that connection's socket.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      std::unique_lock lock(mutex);
      pressed = down;
      answered = 0;
      ++settled;
      changed.notify_all();
      changed.wait(lock, [&] { return answered == kAskers; });
    }
  }
  {
    std::lock_guard lock(mutex);
    settled = -1;
    changed.notify_all();
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << 200 * kAskers * kAsks << " answers";
}

}  // namespace
