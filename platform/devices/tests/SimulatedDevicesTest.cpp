// The simulation file: what a good file lists and when, and which files are refused.
#include <gtest/gtest.h>

#include <fstream>

#include <platform/devices/SimulatedDevices.h>
#include <test_support/TempDir.h>

namespace platform::devices {
namespace {

std::filesystem::path write(const test_support::TempDir& dir, const std::string& text) {
  static int n = 0;
  auto path = dir / ("devices-" + std::to_string(++n) + ".json");
  std::ofstream(path) << text;
  return path;
}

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
  EXPECT_EQ(devices->cameras()->defaultDeviceID(), "cam-1");
  auto listed = devices->externalDevices()->devices();
  ASSERT_EQ(listed.size(), 2u);  // "later" is not listed before its time
  EXPECT_EQ(listed[0].uniqueID, "now");
  EXPECT_FALSE(listed[0].isSuspended);
  EXPECT_TRUE(listed[1].isSuspended);

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<MobileDeviceNotification> seen;
  auto token = devices->mobileEvents()->subscribe([&](const MobileDeviceNotification& n) {
    std::lock_guard lock(mutex);
    seen.push_back(n);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return !seen.empty(); });
  EXPECT_EQ(seen[0].code, kMobileDeviceAttached);
  EXPECT_TRUE(seen[0].paired);
  EXPECT_EQ(seen[0].properties.at("ProductType"), "iPhone15,2");
}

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
      const std::string what = e.what();
      EXPECT_NE(what.find(path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(mention), std::string::npos) << what;
    }
  }
  EXPECT_THROW(SimulatedDevices::load(dir / "missing.json"), SimulationFileError);
}

}  // namespace
}  // namespace platform::devices
