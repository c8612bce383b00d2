// The camera matting with the stand-in model: frame counts that disagree (no cache, one line on
// the standard error stream, no sweep), and a frame waiting for its chunk that stop() releases
// with the cancellation error.
#include <gtest/gtest.h>

#include <future>

#include <MediaTestSupport.h>
#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/CameraMatting.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/media/SurfacePixelBuffer.h>
#include <test_support/TempDir.h>

namespace halvard::native_scrubbing {
namespace {

class CameraMattingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("camera-matting");
    // Its own registry for the matte's surfaces, not whatever an earlier suite left named.
    ::setenv("TESSERINE_SURFACE_REGISTRY", (*dir_ / "registry").c_str(), 1);
    std::filesystem::create_directory(*dir_ / "take.tesserine");
    media_test::run(std::string(std::getenv("TESSERINE_SOURCE_DIR")) +
                    "/scripts/make-standin-matte-model " + media_test::quoted(model()));
    media_test::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=64x36:r=30 -frames:v 40 "
        "-c:v libx264 -g 30 -pix_fmt yuv420p " +
        media_test::quoted(video()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string model() { return (*dir_ / "model").string(); }
  static std::string video() { return (*dir_ / "take.tesserine" / "camera.mp4").string(); }
  static std::shared_ptr<CameraMatting> make(std::int64_t frameCount, bool waits) {
    return CameraMatting::make(media::VideoFile::open(video()), video(), frameCount, "standin",
                               model(), std::nullopt, waits);
  }
  static test_support::TempDir* dir_;
};
test_support::TempDir* CameraMattingTest::dir_ = nullptr;

TEST_F(CameraMattingTest, FrameCountsThatDisagreeLeaveTheCacheAlone) {
  ::testing::internal::CaptureStderr();
  auto matting = make(41, true);
  const std::string captured = ::testing::internal::GetCapturedStderr();
  // The first line; the network's loading notes follow it.
  const std::string line = captured.substr(0, captured.find('\n') + 1);
  EXPECT_EQ(line, "[CameraMatting] " + video() +
                      ": 40 frames by its sample times, 41 by its index \u2014 no matte cache\n");
  EXPECT_FALSE(matting->canSweep());
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  matting->startSweep(
      [] { return 0; }, [] { return false; },
      [&](std::int64_t stored, std::int64_t count) { progress.emplace_back(stored, count); });
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}}));
  // Even with waiting asked for, the frame is matted by the network at once, then from memory.
  platform::media::SurfacePixelBuffer frame(64, 36);
  EXPECT_EQ(matting->matte(3, frame).size(), person_matte::kMatteBytes);
  matting->matte(3, frame);
  const auto counts = matting->counters();
  EXPECT_EQ(counts.computed, 1);
  EXPECT_EQ(counts.fromMemory, 1);
  EXPECT_EQ(counts.fromDisk, 0);
}

TEST_F(CameraMattingTest, StopReleasesAFrameWaitingForItsChunk) {
  auto matting = make(40, true);
  ASSERT_TRUE(matting->canSweep());
  ASSERT_FALSE(matting->cache()->isStored(1));
  platform::media::SurfacePixelBuffer frame(64, 36);
  // No sweep runs: the frame waits until stop().
  auto waiting = std::async(std::launch::async, [&] { return matting->matte(35, frame); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  matting->stop();
  EXPECT_THROW(waiting.get(), platform::concurrency::CancellationError);
  EXPECT_EQ(matting->counters().computed, 0);
}

}  // namespace
}  // namespace halvard::native_scrubbing
