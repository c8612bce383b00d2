// The thermal state of scripted zone trees, its watch, the scripted activities, and the
// system's activity with nothing to hold it by.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/power/Activities.h>
#include <platform/power/ScriptedActivities.h>
#include <platform/power/ThermalState.h>

#include "test_support/FifoGuard.h"

namespace platform::power {
namespace {

namespace fs = std::filesystem;

class ZoneTree {
 public:
  ZoneTree() {
    char pattern[] = "/tmp/thermal-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~ZoneTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  // A zone with its temperature and trip points (type, millidegrees), in order.
  void zone(int n, const std::string& temp,
            const std::vector<std::pair<std::string, std::string>>& trips = {}) {
    fs::path dir = root_ / ("thermal_zone" + std::to_string(n));
    fs::create_directories(dir);
    write(dir / "temp", temp);
    for (std::size_t i = 0; i < trips.size(); ++i) {
      write(dir / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first);
      write(dir / ("trip_point_" + std::to_string(i) + "_temp"), trips[i].second);
    }
  }
  // Whole at once, as sysfs reads are: the watch must never see a file half written.
  void write(const fs::path& file, const std::string& text) {
    fs::path partial = file.string() + ".partial";
    std::ofstream(partial) << text << "\n";
    fs::rename(partial, file);
  }

 private:
  fs::path root_;
};

// A laptop-like zone: a fan at 50 °C, throttling at 80 °C, hot at 95 °C, shutdown at 105 °C.
const std::vector<std::pair<std::string, std::string>> kTrips = {
    {"active", "50000"}, {"passive", "80000"}, {"hot", "95000"}, {"critical", "105000"}};

TEST(ThermalStateTest, TheHottestZoneAgainstItsTripPointsGivesTheState) {
  struct Case {
    const char* temp;
    ThermalState state;
  };
  for (const Case& c :
       {Case{"20000", ThermalState::nominal}, Case{"49999", ThermalState::nominal},
        Case{"50000", ThermalState::fair}, Case{"79999", ThermalState::fair},
        Case{"80000", ThermalState::serious}, Case{"94999", ThermalState::serious},
        Case{"95000", ThermalState::critical}, Case{"110000", ThermalState::critical}}) {
    ZoneTree tree;
    tree.zone(0, "30000", kTrips);
    tree.zone(1, c.temp, kTrips);
    EXPECT_EQ(readThermalState(tree.root()), c.state) << c.temp;
  }
  // Only a critical trip point, as many firmware zones have.
  ZoneTree criticalOnly;
  criticalOnly.zone(0, "100000", {{"critical", "100000"}});
  EXPECT_EQ(readThermalState(criticalOnly.root()), ThermalState::critical);
}

TEST(ThermalStateTest, WhatCannotBeReadCountsForNothing) {
  ZoneTree none;
  EXPECT_EQ(readThermalState(none.root()), ThermalState::nominal);
  EXPECT_EQ(readThermalState(none.root() / "missing"), ThermalState::nominal);

  ZoneTree tree;
  tree.zone(0, "90000", {{"passive", "0"}, {"critical", "-273200"}});  // trips not set
  tree.zone(1, "hot", kTrips);                                         // no number
  tree.zone(2, "", kTrips);
  tree.zone(3, "99999", {{"passive", "80000x"}, {"bogus", "1000"}});
  tree.zone(4, "99999", kTrips);
  tree.write(tree.root() / "thermal_zone4" / "mode", "disabled");
  tree.zone(5, "99999");  // no trip points at all
  fs::create_directories(tree.root() / "cooling_device0");
  tree.write(tree.root() / "thermal_zone0" / "trip_point_x_type", "critical");
  EXPECT_EQ(readThermalState(tree.root()), ThermalState::nominal);

  tree.write(tree.root() / "thermal_zone4" / "mode", "enabled");
  EXPECT_EQ(readThermalState(tree.root()), ThermalState::critical);
}

TEST(ThermalStateTest, AZoneWithAFileThatIsNoValueIsLeftOutAndTheFileNamed) {
  // Each zone alone would be critical; the one named file is a FIFO nobody writes, a folder or
  // longer than any value.
  for (const char* file : {"mode", "temp", "trip_point_0_type", "trip_point_0_temp"}) {
    for (const char* kind : {"fifo", "folder", "long"}) {
      SCOPED_TRACE(std::string(file) + " " + kind);
      ZoneTree tree;
      tree.zone(0, "99999", {{"critical", "90000"}});
      tree.write(tree.root() / "thermal_zone0" / "mode", "enabled");
      const fs::path path = tree.root() / "thermal_zone0" / file;
      fs::remove(path);
      if (kind == std::string("fifo")) test_support::makeFifo(path);
      if (kind == std::string("folder")) fs::create_directory(path);
      if (kind == std::string("long")) tree.write(path, std::string(65, '9'));
      tree.zone(1, "30000", kTrips);
      std::optional<test_support::FifoGuard> guard;
      if (kind == std::string("fifo")) guard.emplace(path, std::chrono::seconds(5));
      const ThermalReading reading = readThermalZones(tree.root());
      if (guard) EXPECT_FALSE(guard->dismiss()) << "waited on the FIFO";
      EXPECT_EQ(reading.state, ThermalState::nominal);
      ASSERT_EQ(reading.skipped.size(), 1u);
      EXPECT_EQ(reading.skipped[0].file, path);
      EXPECT_FALSE(reading.skipped[0].reason.empty());
    }
  }
}

TEST(ThermalStateTest, TheRootComesFromTheEnvironmentWhenSet) {
  ::unsetenv("TESSERINE_THERMAL_ROOT");
  EXPECT_EQ(thermalZonesRoot(), fs::path("/sys/class/thermal"));
  ::setenv("TESSERINE_THERMAL_ROOT", "", 1);
  EXPECT_EQ(thermalZonesRoot(), fs::path("/sys/class/thermal"));
  ::setenv("TESSERINE_THERMAL_ROOT", "/tmp/zones", 1);
  EXPECT_EQ(thermalZonesRoot(), fs::path("/tmp/zones"));
  ::unsetenv("TESSERINE_THERMAL_ROOT");
}

TEST(ThermalStateWatchTest, ReportsEachChangeOnceAndNothingElse) {
  ZoneTree tree;
  tree.zone(0, "30000", kTrips);
  std::mutex mutex;
  std::vector<ThermalState> changes;
  std::atomic<int> calls = 0;
  {
    ThermalStateWatch watch(tree.root(), std::chrono::milliseconds(10), [&](ThermalState s) {
      std::lock_guard lock(mutex);
      changes.push_back(s);
      ++calls;
    });
    EXPECT_EQ(watch.initial(), ThermalState::nominal);
    auto waitFor = [&](int n) {
      for (int i = 0; i < 500 && calls < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // several reads, no change
    tree.zone(0, "85000", kTrips);
    waitFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    tree.zone(0, "100000", kTrips);
    waitFor(2);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(changes, (std::vector<ThermalState>{ThermalState::serious, ThermalState::critical}));
}

TEST(ScriptedActivitiesTest, RemembersBeginsAndEndsAndReportsItsShortfalls) {
  auto activities = std::make_shared<ScriptedActivities>();
  auto first = activities->beginActivity("strovel", "Recording screen");
  EXPECT_TRUE(first.shortfalls.empty());
  activities->reportShortfalls({"sleep: no system bus"});
  auto second = activities->beginActivity("other", "why");
  EXPECT_EQ(second.shortfalls, std::vector<std::string>{"sleep: no system bus"});
  EXPECT_EQ(activities->held(), 2);
  first.token.reset();
  second.token.reset();
  EXPECT_EQ(activities->held(), 0);
  EXPECT_EQ(activities->events(),
            (std::vector<std::string>{"begin strovel: Recording screen", "begin other: why",
                                      "end strovel: Recording screen", "end other: why"}));
}

TEST(SystemActivitiesTest, WithoutABusOrADisplayEachPartSaysWhyAndATokenStillComes) {
  const char* display = std::getenv("DISPLAY");
  std::string savedDisplay = display ? display : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  ::unsetenv("DISPLAY");
  auto begun = Activities::system()->beginActivity("strovel", "Recording screen");
  ASSERT_TRUE(begun.token);
  ASSERT_EQ(begun.shortfalls.size(), 2u);
  EXPECT_EQ(begun.shortfalls[0], "sleep: no system bus (No such file or directory)");
  EXPECT_EQ(begun.shortfalls[1], "screen saver: no X display");
  ::setenv("DISPLAY", ":9999", 1);  // no server there
  begun = Activities::system()->beginActivity("strovel", "Recording screen");
  ASSERT_EQ(begun.shortfalls.size(), 2u);
  EXPECT_EQ(begun.shortfalls[1], "screen saver: cannot connect to X display :9999");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (display) {
    ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace platform::power
