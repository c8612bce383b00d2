// The V4L2 camera session over a folder standing in for /dev: files that are no capture device
// are not cameras, and only video* names in the folder signal a change. Node usage: this
// process's own opens never count.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <platform/capture/CaptureDevices.h>
#include <platform/capture/NodeUsage.h>
#include <test_support/TempDir.h>

namespace platform::capture {
namespace {

using namespace std::chrono_literals;

TEST(CameraSessionTest, OnlyCaptureNodesAreCamerasAndOnlyVideoNamesSignal) {
  test_support::TempDir dev;
  std::ofstream(dev / "video0") << "not a device";
  auto session = makeV4L2CameraSession(dev.path());
  EXPECT_TRUE(session->devices().empty());  // VIDIOC_QUERYCAP fails on a plain file
  EXPECT_FALSE(session->defaultDeviceID());
  EXPECT_FALSE(session->deviceWithUniqueID("video0"));

  std::mutex mutex;
  std::condition_variable cv;
  int signals = 0;
  auto token = session->observeChanges([&] {
    std::lock_guard lock(mutex);
    ++signals;
    cv.notify_all();
  });
  std::ofstream(dev / "audio7") << "";  // not a video node: no signal
  std::ofstream(dev / "video1") << "";
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return signals > 0; }));
  EXPECT_EQ(signals, 1);
  lock.unlock();
  token.cancel();
  std::ofstream(dev / "video2") << "";
  std::this_thread::sleep_for(200ms);
  lock.lock();
  EXPECT_EQ(signals, 1);  // nothing after the observation ended
}

TEST(CameraSessionTest, ThisProcessNeverHoldsANodeElsewhere) {
  test_support::TempDir dir;
  const auto node = dir / "video0";
  std::ofstream(node) << "";
  std::ifstream held(node);
  EXPECT_TRUE(nodesOpenElsewhere({node}).empty());
  EXPECT_TRUE(nodesOpenElsewhere({dir / "missing"}).empty());
}

}  // namespace
}  // namespace platform::capture
