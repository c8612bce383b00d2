// The thermal state of scripted zone trees, its watch, the scripted activities, and the
// system's activity with nothing to hold it by or a system bus that never answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
#include "test_support/TempDir.h"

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

// What an activity told when it settled, and whether it has.
class Settled {
 public:
  SettledHandler handler() {
    return [this](Shortfalls shortfalls) {
      std::lock_guard lock(mutex_);
      shortfalls_ = std::move(shortfalls);
      ++calls_;
      changed_.notify_all();
    };
  }
  // The shortfalls once told (within a guard against a hang); none when never told.
  std::optional<Shortfalls> wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return calls_ > 0; })) {
      return std::nullopt;
    }
    return shortfalls_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Shortfalls shortfalls_;  // guarded by mutex_
  int calls_ = 0;          // guarded by mutex_
};

TEST(ScriptedActivitiesTest, RemembersBeginsAndEndsAndReportsItsShortfalls) {
  auto activities = std::make_shared<ScriptedActivities>();
  Settled firstSettled, secondSettled;
  auto first = activities->beginActivity("strovel", "Recording screen", firstSettled.handler());
  EXPECT_EQ(firstSettled.calls(), 1);
  EXPECT_EQ(firstSettled.wait(), Shortfalls{});
  activities->reportShortfalls({"sleep: no system bus"});
  auto second = activities->beginActivity("other", "why", secondSettled.handler());
  EXPECT_EQ(secondSettled.wait(), Shortfalls{"sleep: no system bus"});
  EXPECT_EQ(activities->held(), 2);
  first.reset();
  second.reset();
  EXPECT_EQ(activities->held(), 0);
  EXPECT_EQ(activities->events(),
            (std::vector<std::string>{"begin strovel: Recording screen", "begin other: why",
                                      "end strovel: Recording screen", "end other: why"}));
}

// The environment of one test, put back afterwards.
class SystemActivitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    ::unsetenv("DISPLAY");
  }
  void TearDown() override {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
  }

 private:
  std::optional<std::string> display_;
};

TEST_F(SystemActivitiesTest, WithoutABusOrADisplayEachPartSaysWhyAndATokenStillComes) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  Settled settled;
  auto token =
      Activities::system()->beginActivity("strovel", "Recording screen", settled.handler());
  ASSERT_TRUE(token);
  EXPECT_EQ(settled.wait(), (Shortfalls{"sleep: no system bus (No such file or directory)",
                                        "screen saver: no X display"}));
  ::setenv("DISPLAY", ":9999", 1);  // no server there
  Settled again;
  token = Activities::system()->beginActivity("strovel", "Recording screen", again.handler());
  auto shortfalls = again.wait();
  ASSERT_TRUE(shortfalls);
  ASSERT_EQ(shortfalls->size(), 2u);
  EXPECT_EQ((*shortfalls)[1], "screen saver: cannot connect to X display :9999");
  EXPECT_EQ(settled.calls(), 1);
}

// A system bus that takes the connection and then says nothing, or only answers the
// authentication and never the greeting that follows. Lives on a thread of its own; closed()
// tells when the client has let go of the connection.
class MuteBus {
 public:
  enum class Kind { silent, authenticatesOnly };

  explicit MuteBus(Kind kind) : kind_(kind) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path().c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      ADD_FAILURE() << "the stand-in bus cannot listen at " << path();
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~MuteBus() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "unix:path=" + path(); }
  // Whether the client closed its end, waiting for that within a guard against a hang.
  bool closed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return closed_; });
  }
  bool closedNow() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::string path() const { return (dir_.path() / "bus").string(); }

  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string lines;
    bool authenticated = false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(connection, buffer, sizeof buffer)) > 0) {
      if (kind_ == Kind::silent || authenticated) continue;
      lines.append(buffer, static_cast<std::size_t>(n));
      for (auto end = lines.find("\r\n"); end != std::string::npos; end = lines.find("\r\n")) {
        std::string line = lines.substr(0, end);
        lines.erase(0, end + 2);
        if (!line.empty() && line[0] == '\0') line.erase(0, 1);
        std::string answer;
        if (line == "AUTH EXTERNAL") answer = "DATA\r\n";
        if (line.starts_with("AUTH EXTERNAL ") || line.starts_with("DATA")) {
          answer = "OK 0123456789abcdef0123456789abcdef\r\n";
        }
        if (line == "NEGOTIATE_UNIX_FD") answer = "AGREE_UNIX_FD\r\n";
        if (line == "BEGIN") authenticated = true;  // what follows is the greeting: unanswered
        if (!answer.empty() && ::write(connection, answer.data(), answer.size()) < 0) break;
      }
    }
    ::close(connection);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  const Kind kind_;
  test_support::TempDir dir_{"mute-bus"};
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;  // guarded by mutex_
  std::thread thread_;
};

TEST_F(SystemActivitiesTest, ABusThatNeverAnswersIsGivenUpWithoutHoldingTheCaller) {
  for (auto kind : {MuteBus::Kind::silent, MuteBus::Kind::authenticatesOnly}) {
    SCOPED_TRACE(kind == MuteBus::Kind::silent ? "silent" : "authenticates only");
    {
      MuteBus bus(kind);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
      Settled settled;
      auto token =
          Activities::system()->beginActivity("strovel", "Recording screen", settled.handler());
      // Given up after about 2 s: the caller went on long before.
      EXPECT_EQ(settled.calls(), 0);
      EXPECT_EQ(settled.wait(), (Shortfalls{"sleep: the system bus did not answer in time",
                                            "screen saver: no X display"}));
      EXPECT_TRUE(bus.closed());
    }
    {
      // Ended while the inhibitor is still asked for: the end does not wait for the bus, and
      // nothing is told afterwards.
      MuteBus bus(kind);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
      Settled settled;
      auto token =
          Activities::system()->beginActivity("strovel", "Recording screen", settled.handler());
      token.reset();
      EXPECT_FALSE(bus.closedNow());
      EXPECT_TRUE(bus.closed());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(settled.calls(), 0);
    }
  }
}

}  // namespace
}  // namespace platform::power
