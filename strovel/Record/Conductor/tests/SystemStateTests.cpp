// `strovel record` as a child against the system around it: the latency-critical activity
// against a logind stand-in on a private system bus and an Xvfb's screen saver, and the
// start-up steps that log the displays, the thermal state (from a scripted thermal-zone tree)
// and the DAL step (failing through the simulated devices); all checked in "strovel.log",
// logind's list of inhibitors and the X server's screen saver state.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <test_support/XvfbFixture.h>
#include "RecordProcess.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string stateFile(const char* variable, const char* name) {
  const char* dir = std::getenv(variable);
  if (!dir) return "";
  std::ifstream in(fs::path(dir) / name);
  std::string line;
  std::getline(in, line);
  return line;
}

json configuration(const TempDir& dir, const std::string& focusId = "focus") {
  return {{"outputDirectory", (dir / "recording").string()},
          {"channels", json::array({{{"type", "focus"}, {"id", focusId}}})}};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The inhibitors logind lists now, as (what, who, why, mode).
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;
std::vector<Inhibitor> listInhibitors() {
  sd_bus* bus = nullptr;
  std::vector<Inhibitor> inhibitors;
  if (sd_bus_open_system(&bus) < 0) {
    ADD_FAILURE() << "no bus to list the inhibitors on";
    return inhibitors;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
  if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
    const char *what, *who, *why, *mode;
    std::uint32_t uid, pid;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      inhibitors.emplace_back(what, who, why, mode);
    }
  } else {
    ADD_FAILURE() << "ListInhibitors failed: " << (error.message ? error.message : "");
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return inhibitors;
}

// True once logind lists `expected`, within the guard (logind drops an inhibitor when it sees
// its descriptor closed, a moment after the program closed it).
bool inhibitorsBecome(const std::vector<Inhibitor>& expected) {
  auto deadline = Clock::now() + kGuard;
  while (Clock::now() < deadline) {
    if (listInhibitors() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

const Inhibitor kRecordingInhibitor{"sleep:idle", "strovel", "Recording screen", "block"};

// A connection of the test's own to the Xvfb, held for the whole test: the server resets its
// screen saver settings whenever its last client goes.
class ScreenSaver {
 public:
  explicit ScreenSaver(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    // Blank after one second without input.
    xcb_set_screen_saver(c_, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    reset();
  }
  ~ScreenSaver() { xcb_disconnect(c_); }
  bool connected() const { return !xcb_connection_has_error(c_); }
  // Ends blanking and starts the idle time afresh.
  void reset() {
    xcb_force_screen_saver(c_, XCB_SCREEN_SAVER_RESET);
    xcb_aux_sync();
  }
  // Whether the screen is blanked after `idle` without input.
  bool blanksAfter(std::chrono::milliseconds idle) {
    reset();
    std::this_thread::sleep_for(idle);
    auto* info = xcb_screensaver_query_info_reply(c_, xcb_screensaver_query_info(c_, screen_->root),
                                                  nullptr);
    bool on = info && info->state == XCB_SCREENSAVER_STATE_ON;
    std::free(info);
    return on;
  }

 private:
  void xcb_aux_sync() {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

constexpr auto kBeyondTimeout = std::chrono::milliseconds(2500);

class SystemStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x11 = std::getenv("SYSTEM_STATE_X11"))
      display_ = test_support::xvfbDisplay(x11);
    bus_ = stateFile("SYSTEM_STATE_LOGIND", "address");
    ASSERT_FALSE(display_.empty());
    ASSERT_FALSE(bus_.empty());
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
    ::unsetenv("TESSERINE_THERMAL_ROOT");
    ::unsetenv("STROVEL_SIMULATED_DEVICES");
  }
  void TearDown() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::string logOf(const TempDir& dir) const {
    return readFile(dir / "recording" / "strovel.log");
  }

  std::string display_;
  std::string bus_;
};

TEST_F(SystemStateTest, TheMachineStaysAwakeWhileRecordingAndMaySleepAfter) {
  ScreenSaver saver(display_);
  ASSERT_TRUE(saver.connected());
  ASSERT_TRUE(saver.blanksAfter(kBeyondTimeout)) << "the screen saver never starts by itself";
  ASSERT_EQ(listInhibitors(), std::vector<Inhibitor>{});

  TempDir dir;
  RecordProcess strovel(dir, configuration(dir));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  // Asked for beside the start, which does not wait for logind's answer.
  EXPECT_TRUE(inhibitorsBecome({kRecordingInhibitor}));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  EXPECT_FALSE(saver.blanksAfter(kBeyondTimeout)) << "blanked while recording";
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);

  EXPECT_TRUE(inhibitorsBecome({}));
  EXPECT_TRUE(saver.blanksAfter(kBeyondTimeout)) << "the screen saver stayed suspended";
  std::string log = logOf(dir);
  EXPECT_NE(log.find("notice   [Conductor] Started latency critical activity."), std::string::npos);
  EXPECT_NE(log.find("notice   [Conductor] Ended latency critical activity."), std::string::npos);
  EXPECT_EQ(log.find("cannot keep the machine fully awake"), std::string::npos);
}

TEST_F(SystemStateTest, TheActivityEndsWhenARecorderEndsTheRecording) {
  // "abort-stopped": the recording ends cleanly with an error message; "abort-failed": the
  // program ends as on a fatal error.
  for (const auto& [id, exitCode] : {std::pair{"abort-stopped", 0}, std::pair{"abort-failed", 1}}) {
    SCOPED_TRACE(id);
    TempDir dir;
    RecordProcess strovel(dir, configuration(dir, id));
    ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
    strovel.signal(SIGCONT);
    ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
    EXPECT_TRUE(inhibitorsBecome({kRecordingInhibitor}));
    std::ofstream(dir / "abort") << "now\n";
    EXPECT_EQ(strovel.waitForExit(), exitCode);
    EXPECT_TRUE(inhibitorsBecome({}));
  }
}

TEST_F(SystemStateTest, WithoutBusOrDisplayOneWarningAndTheRecordingCompletes) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  ::unsetenv("DISPLAY");
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  // Told once the inhibitor is known not to come, beside the start.
  EXPECT_TRUE(strovel.waitForLog("cannot keep the machine fully awake"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);
  EXPECT_EQ(json::parse(readFile(dir / "recording" / "metadata.json")).at("state"), "complete");
  std::string log = logOf(dir);
  EXPECT_EQ(count(log,
                  "warning  [Conductor] Latency critical activity cannot keep the machine "
                  "fully awake. reasons=[sleep: no system bus (No such file or directory), "
                  "screen saver: no X display]"),
            1u)
      << log;
  EXPECT_NE(log.find("warning  [Strovel] Error while accessing active displays error="),
            std::string::npos);
  EXPECT_NE(log.find("notice   [Conductor] Ended latency critical activity."), std::string::npos);
}

// Thermal zones the test writes: one zone with a fan at 50 °C, throttling at 80 °C and a
// critical point at 100 °C.
class ThermalZones {
 public:
  explicit ThermalZones(const TempDir& dir) : zone_(dir / "thermal" / "thermal_zone0") {
    fs::create_directories(zone_);
    const std::pair<const char*, const char*> trips[] = {
        {"active", "50000"}, {"passive", "80000"}, {"critical", "100000"}};
    for (int i = 0; i < 3; ++i) {
      std::ofstream(zone_ / ("trip_point_" + std::to_string(i) + "_type")) << trips[i].first;
      std::ofstream(zone_ / ("trip_point_" + std::to_string(i) + "_temp")) << trips[i].second;
    }
    ::setenv("TESSERINE_THERMAL_ROOT", (dir / "thermal").c_str(), 1);
  }
  void setMilliCelsius(int temp) {
    std::ofstream(zone_ / "temp.new") << temp << "\n";
    fs::rename(zone_ / "temp.new", zone_ / "temp");
  }

 private:
  fs::path zone_;
};

TEST_F(SystemStateTest, StartUpLogsTheThermalStateAndEachChangeOnce) {
  for (const auto& [temp, state] : {std::pair{30000, "nominal"}, std::pair{60000, "fair"},
                                    std::pair{85000, "serious"}, std::pair{100000, "critical"}}) {
    TempDir dir;
    ThermalZones zones(dir);
    zones.setMilliCelsius(temp);
    RecordProcess strovel(dir, configuration(dir));
    ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
    const bool changes = std::string(state) == "fair";
    if (changes) {
      zones.setMilliCelsius(85000);
      EXPECT_TRUE(strovel.waitForLog("Thermal state changed. thermalState=serious"));
    }
    strovel.signal(SIGTERM);
    EXPECT_EQ(strovel.waitForExit(), 0);
    std::string log = logOf(dir);
    EXPECT_EQ(count(log, "Thermal state at startup."), 1u) << state;
    EXPECT_EQ(count(log, std::string("notice   [Strovel] Thermal state at startup. thermalState=") +
                             state + "\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "Thermal state changed."), changes ? 1u : 0u) << log;
    if (changes) {
      EXPECT_EQ(count(log, "warning  [Strovel] Thermal state changed. thermalState=serious\n"), 1u);
    }
  }
}

TEST_F(SystemStateTest, StartUpListsTheDisplaysAndOnlyWarnsWhenDALFails) {
  TempDir dir;
  std::ofstream(dir / "devices.json") << R"({"enableDALStatus": -50})";
  ::setenv("STROVEL_SIMULATED_DEVICES", (dir / "devices.json").c_str(), 1);
  RecordProcess strovel(dir, configuration(dir));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);
  ::unsetenv("STROVEL_SIMULATED_DEVICES");
  EXPECT_EQ(json::parse(readFile(dir / "recording" / "metadata.json")).at("state"), "complete");

  std::string log = logOf(dir);
  EXPECT_NE(log.find("debug    [Strovel] Accessing active displays\n"), std::string::npos);
  const std::string listed = "notice   [Strovel] Active displays: ";
  auto at = log.find(listed);
  ASSERT_NE(at, std::string::npos) << log;
  json displays =
      json::parse(log.substr(at + listed.size(), log.find('\n', at) - at - listed.size()));
  // The fixture's one screen, as RandR tells it.
  ASSERT_EQ(displays.size(), 1u) << displays;
  EXPECT_EQ(displays[0].at("bounds"), (json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}));
  EXPECT_EQ(displays[0].at("isMain"), true);
  for (const char* field : {"displayID", "refreshRate", "isBuiltin"}) {
    EXPECT_TRUE(displays[0].contains(field)) << field;
  }
  EXPECT_NE(log.find("debug    [Strovel] Enabling DAL devices...\n"), std::string::npos);
  EXPECT_NE(
      log.find(
          "warning  [Strovel] Failed to enable DAL devices error=EnableDALError(status: -50)\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("Enabled DAL devices."), std::string::npos);
}

}  // namespace
}  // namespace strovel::testing
