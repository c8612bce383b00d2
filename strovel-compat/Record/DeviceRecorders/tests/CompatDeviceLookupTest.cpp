// The older build's device lookup: by unique ID only, and a lookup that hangs ends the program
// with an error record that names the device.
#include <gtest/gtest.h>

#include <thread>

#include <platform/capture/CaptureDevices.h>
#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

// Lists nothing; looking a device up by its unique ID takes `lookupSeconds`.
class SlowDevices : public platform::capture::CaptureDeviceSession {
 public:
  explicit SlowDevices(double lookupSeconds) : lookupSeconds_(lookupSeconds) {}
  std::vector<platform::capture::CaptureDevice> devices() override { return {}; }
  std::optional<std::string> defaultDeviceID() override { return std::nullopt; }
  platform::concurrency::Observation observeChanges(std::function<void()>) override { return {}; }
  std::optional<platform::capture::CaptureDevice> deviceWithUniqueID(
      const std::string& uniqueID) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(lookupSeconds_));
    platform::capture::CaptureDevice device;
    device.uniqueID = uniqueID;
    return device;
  }

 private:
  double lookupSeconds_;
};

TEST(CompatDeviceLookupTest, AQuickLookupFindsTheDevice) {
  auto sink = std::make_shared<testing::LogSink>();
  auto found =
      directDevice(std::make_shared<SlowDevices>(0.05), "cam-1",
                   "Timeout accessing webcam AVCaptureDevice: ", testing::makeLogger(sink));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uniqueID, "cam-1");
}

TEST(CompatDeviceLookupDeathTest, AHangingLookupEndsTheProgramWithARecordNamingTheDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto sink = std::make_shared<testing::LogSink>();
        directDevice(std::make_shared<SlowDevices>(30), "mic-7",
                     "Timeout accessing microphone AVCaptureDevice: ", testing::makeLogger(sink));
      },
      ::testing::ExitedWithCode(1),
      "\"errorTitle\" *: *\"internalError: Timeout accessing microphone AVCaptureDevice: mic-7\"");
}

}  // namespace
}  // namespace strovel
