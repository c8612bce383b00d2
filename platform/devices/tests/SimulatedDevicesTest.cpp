// The simulation file: what a good file lists and when, and which files are refused.
#include <gtest/gtest.h>

#include <fstream>

#include <platform/devices/SimulatedDevices.h>
#include <test_support/FifoGuard.h>
#include <test_support/TempDir.h>

namespace platform::devices {
namespace {

// Gives each text a file of its own, so one test can write several without overwriting.
std::filesystem::path write(const test_support::TempDir& dir, const std::string& text) {
  static int n = 0;
  auto path = dir / ("devices-" + std::to_string(++n) + ".json");
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

// Uses only the times 0 and 3600, so the result does not hang on how fast the test runs: the first
// has passed by now, and the second is an hour after process start.
TEST(SimulatedDevicesTest, AGoodFileListsItsDevicesAsTheirTimelinesSay) {
  test_support::TempDir dir;
  auto devices = SimulatedDevices::load(write(dir, R"({
    "enableDALStatus": -50,
    "cameras": [{"uniqueID": "cam-1", "name": "Desk Camera", "node": "/tmp/x"}],
    "externalDevices": [
      {"uniqueID": "now", "name": "Phone", "timeline": [{"at": 0, "listed": true}]},
      {"uniqueID": "later", "name": "Pad", "timeline": [{"at": 3600, "listed": true}]},
      {"uniqueID": "sus", "name": "S", "timeline": [{"at": 0, "listed": true, "suspended": true}]}
    ],
    "mobileEvents": [{"at": 0, "code": 1, "uniqueID": "now", "paired": true,
                      "properties": {"ProductType": "iPhone15,2"}}]})"));
  EXPECT_EQ(devices->enableDALStatus(), -50);
  auto cameras = devices->cameras()->devices();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].localizedName, "Desk Camera");
  EXPECT_EQ(cameras[0].node, "/tmp/x");
  // The first camera in the file is the default one.
  EXPECT_EQ(devices->cameras()->defaultDeviceID(), "cam-1");
  auto listed = devices->externalDevices()->devices();
  ASSERT_EQ(listed.size(), 2u);  // "later" is not listed before its time
  EXPECT_EQ(listed[0].uniqueID, "now");
  EXPECT_FALSE(listed[0].isSuspended);
  EXPECT_TRUE(listed[1].isSuspended);

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<MobileDeviceNotification> seen;
  // The handler runs on the Timeline's thread, so `seen` needs the mutex. On return the lock goes
  // first, then the token, and only then the state the handler uses.
  auto token = devices->mobileEvents()->subscribe([&](const MobileDeviceNotification& n) {
    std::lock_guard lock(mutex);
    seen.push_back(n);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  // The event's time has passed, so it may arrive before this wait begins; the predicate covers
  // that case.
  cv.wait(lock, [&] { return !seen.empty(); });
  EXPECT_EQ(seen[0].code, kMobileDeviceAttached);
  EXPECT_TRUE(seen[0].paired);
  EXPECT_EQ(seen[0].properties.at("ProductType"), "iPhone15,2");
}

// Each case pairs a text with a word that the message must hold, mostly the key at fault. The
// number 4294967296 is 2 to the 32nd and does not fit the 32-bit status; 1e9 is past the limit of
// 86400 seconds.
TEST(SimulatedDevicesTest, BadFilesAreRefusedByName) {
  test_support::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "is refused"},
      {R"([])", "is refused"},
      {R"({"enableDALStatus": 4294967296})", "enableDALStatus"},
      {R"({"enableDALStatus": "x"})", "enableDALStatus"},
      {R"({"cameras": [{"uniqueID": "", "name": "n", "node": "/x"}]})", "uniqueID"},
      {R"({"cameras": [{"uniqueID": "u", "name": "n"}]})", "node"},
      {R"({"externalDevices": [{"uniqueID": "u", "name": "n", "timeline": [{"at": -1,
          "listed": true}]}]})",
       "at"},
      {R"({"externalDevices": [{"uniqueID": "u", "name": "n", "timeline": [{"at": 1e9,
          "listed": true}]}]})",
       "at"},
      {R"({"externalDevices": [{"uniqueID": "u", "name": "n", "timeline": [{"at": 1}]}]})",
       "listed"},
      {R"({"mobileEvents": [{"at": 0, "code": 1.5, "uniqueID": "u"}]})", "code"},
      {R"({"mobileEvents": [{"at": 0, "code": 1, "uniqueID": "u",
          "properties": {"Secret": "x"}}]})",
       "Secret"},
      {R"({"mobileEvents": [{"at": 0, "code": 1, "uniqueID": "u",
          "properties": {"DeviceName": 3}}]})",
       "DeviceName"},
  };
  for (const auto& [text, mention] : cases) {
    const auto path = write(dir, text);
    try {
      SimulatedDevices::load(path);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const SimulationFileError& e) {
      // The message must name the file as well as the fault. An exception of another type is not
      // caught here and fails the test.
      const std::string what = e.what();
      EXPECT_NE(what.find(path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(mention), std::string::npos) << what;
    }
  }
}

TEST(SimulatedDevicesTest, OnlyARegularFileWithinTheCapIsRead) {
  test_support::TempDir dir;
  const auto fifo = dir / "fifo.json";  // nobody writes it: reading would wait for good
  test_support::makeFifo(fifo);
  test_support::FifoGuard guard(fifo);  // ends such a wait after a while, for the test to tell
  // Spaces after "{}" are valid JSON, so these files differ only in size. `bytes` must be at least
  // 2, or the subtraction wraps.
  const auto padded = [&](std::size_t bytes) {
    return write(dir, "{}" + std::string(bytes - 2, ' '));
  };
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir / "missing.json", "cannot be read: No such file or directory"},
      {fifo, "cannot be read: it is a FIFO, not a regular file"},
      {dir.path(), "cannot be read: Is a directory"},
      {padded(SimulatedDevices::kMaxFileBytes + 1),
       "cannot be read: the file holds more than 1 MiB, the most this reader takes"},
  };
  for (const auto& [path, reason] : refused) {
    try {
      SimulatedDevices::load(path);
      ADD_FAILURE() << "accepted: " << path;
    } catch (const SimulationFileError& e) {
      // Compares the whole message, so both the wording and the path are fixed.
      EXPECT_EQ(std::string(e.what()), "the simulated device file " + path.string() + " " + reason);
    }
  }
  EXPECT_FALSE(guard.dismiss()) << "the FIFO was waited on";
  // A file of exactly the cap is still read, while one byte more was refused above. With no
  // cameras in it, the list is empty.
  EXPECT_EQ(SimulatedDevices::load(padded(SimulatedDevices::kMaxFileBytes))->cameraList().size(),
            0u);
}

}  // namespace
}  // namespace platform::devices
