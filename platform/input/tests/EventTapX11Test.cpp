// The XRecord tap against a real X server (the Xvfb of the input fixture), input injected with
// XTEST on a connection of the test's own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/input/CursorSource.h>
#include <platform/input/EventTap.h>
#include <platform/input/InputError.h>
#include <test_support/XvfbFixture.h>

namespace platform::input {
namespace {

std::string displayName() { return test_support::xvfbDisplay(std::getenv("STROVEL_X11_STATE")); }

struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeviceEvent> events;

  void add(const DeviceEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
  }
  // Waits until an event of `type` has come; false after the guard.
  bool waitFor(EventType type) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events) {
        if (e.type == type) return true;
      }
      return false;
    });
  }
};

class Injector {
 public:
  explicit Injector(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* setup = xcb_get_setup(c_);
    minKeycode_ = setup->min_keycode;
    maxKeycode_ = setup->max_keycode;
  }
  ~Injector() { xcb_disconnect(c_); }
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
    xcb_flush(c_);
  }
  // The keycode whose first keysym is `sym`.
  std::uint8_t keycode(std::uint32_t sym) {
    auto cookie = xcb_get_keyboard_mapping(c_, minKeycode_, maxKeycode_ - minKeycode_ + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(c_, cookie, nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::uint8_t found = 0;
    for (int k = 0; k <= maxKeycode_ - minKeycode_ && !found; ++k) {
      if (syms[k * reply->keysyms_per_keycode] == sym)
        found = static_cast<std::uint8_t>(minKeycode_ + k);
    }
    std::free(reply);
    return found;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::uint8_t minKeycode_, maxKeycode_;
};

TEST(EventTapX11Test, StoppingAtOnceNeverHangs) {
  std::string display = displayName();
  for (int i = 0; i < 20; ++i) {
    auto tap = EventTap::create(
        ~EventTypeMask{0}, [](const DeviceEvent&) {}, display.c_str());
    tap->stop();
    tap->stop();
  }
}

TEST(EventTapX11Test, TranslatesTheCoreDeviceEvents) {
  std::string display = displayName();
  Collected collected;
  auto tap = EventTap::create(
      ~EventTypeMask{0}, [&](const DeviceEvent& e) { collected.add(e); }, display.c_str());
  Injector inject(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the tap's context is enabled
  inject.fake(XCB_MOTION_NOTIFY, 0, 321, 123);
  inject.fake(XCB_BUTTON_PRESS, 4);  // the wheel: no event
  inject.fake(XCB_BUTTON_RELEASE, 4);
  inject.fake(XCB_BUTTON_PRESS, 2);
  inject.fake(XCB_MOTION_NOTIFY, 0, 330, 130);
  inject.fake(XCB_BUTTON_RELEASE, 2);
  inject.fake(XCB_BUTTON_PRESS, 8);
  inject.fake(XCB_BUTTON_RELEASE, 8);
  std::uint8_t shift = inject.keycode(0xffe1);  // Shift_L
  std::uint8_t a = inject.keycode('a');
  ASSERT_TRUE(shift && a);
  inject.fake(XCB_KEY_PRESS, shift);
  inject.fake(XCB_KEY_PRESS, a);
  inject.fake(XCB_KEY_RELEASE, a);
  inject.fake(XCB_KEY_RELEASE, shift);
  ASSERT_TRUE(collected.waitFor(EventType::keyUp));
  tap->stop();

  std::vector<std::string> seen;
  for (const auto& e : collected.events) {
    std::string line = eventTypeName(e.type);
    if (e.location)
      line += " " + std::to_string(int(e.location->x)) + "," + std::to_string(int(e.location->y));
    if (e.type == EventType::otherMouseDown || e.type == EventType::otherMouseUp ||
        e.type == EventType::otherMouseDragged) {
      line += " #" + std::to_string(e.buttonNumber);
    }
    if (e.characters)
      line += " '" + *e.characters + "'/'" + e.charactersIgnoringModifiers.value_or("?") + "'";
    if (e.isARepeat) line += " repeat";
    if (e.modifierFlags & ModifierFlag::kShift) line += " shift";
    seen.push_back(line);
  }
  std::vector<std::string> expected = {
      "mouseMoved 321,123",      "otherMouseDown 321,123 #2", "otherMouseDragged 330,130 #2",
      "otherMouseUp 330,130 #2", "otherMouseDown 330,130 #3", "otherMouseUp 330,130 #3",
      "keyDown 'A'/'A' shift",   "keyUp 'A'/'A' shift",
  };
  EXPECT_EQ(seen, expected);
  double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count()) /
               1000;
  for (const auto& e : collected.events) {
    EXPECT_LT(std::abs(now - e.timestamp), 15) << eventTypeName(e.type);
  }
}

TEST(EventTapX11Test, ReadsTheCursorAndPointer) {
  auto source = CursorSource::connect(displayName().c_str());
  auto cursor = source->currentCursor();
  ASSERT_TRUE(cursor);
  EXPECT_GT(cursor->width, 0u);
  EXPECT_EQ(cursor->argb.size(), std::size_t{cursor->width} * cursor->height);
  EXPECT_TRUE(source->pointer());
  EXPECT_THROW(EventTap::create(
                   0, [](const DeviceEvent&) {}, ":999"),
               InputError);
}

}  // namespace
}  // namespace platform::input
