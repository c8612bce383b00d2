// The hardware writer, the frame check and the export files, driven directly.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>
#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

#include <halvard/surfaces/SurfaceHandle.h>

#include "halvard/video_encoding/HardwareVideoWriter.h"
#include "halvard/video_encoding/I420Surface.h"
#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding {
namespace {

namespace fs = std::filesystem;
using platform::surface::PixelFormat;
using platform::surface::Surface;
using platform::surface::SurfaceLayout;

class VideoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "video-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    registry_ = dir_ / "registry";
    ASSERT_EQ(::mkdir(registry_.c_str(), 0700), 0);
    ::setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static surfaces::SurfaceHandle frame(PixelFormat format, std::uint32_t width,
                                       std::uint32_t height, std::uint8_t value) {
    Surface surface = Surface::create(SurfaceLayout::standard(format, width, height, 16));
    {
      platform::surface::SurfaceWriteLock lock(surface);
      std::memset(surface.baseAddress(), value, surface.layout().allocationBytes);
    }
    return surfaces::SurfaceHandle(surface);
  }

  static std::string probe(const fs::path& file, const std::string& entries) {
    std::string command = "ffprobe -v error -select_streams v:0 -show_entries " + entries +
                          " -of csv=p=0 '" + file.string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
  }

  static VideoEncodeOutput output(double rate = 1'000'000) {
    return {"unused.mp4", VideoExportCodec::kH264, VideoEncoderKind::kHardware,
            VideoRateMode::kBitrate, rate};
  }

  fs::path dir_;
  fs::path registry_;
};

TEST_F(VideoWriterTest, FourCharacterCodesPrintAsTextOrDecimal) {
  EXPECT_EQ(I420Surface::fourCharacterCode(0x42475241), "BGRA");
  EXPECT_EQ(I420Surface::fourCharacterCode(0x66343230), "f420");
  EXPECT_EQ(I420Surface::fourCharacterCode(0x42475200), "1111970304");
  EXPECT_EQ(I420Surface::fourCharacterCode(0xff343230), "4281610800");
}

TEST_F(VideoWriterTest, BitRatesAreFloored_AndRatesTheEncoderCannotTakeRefused) {
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(0), 100000);
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(-5), 100000);
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(2500000.9), 2500000);
  for (double bad : {std::nan(""), 1e300, 2e9}) {
    EXPECT_THROW(HardwareVideoWriter::averageBitRate(bad), VideoEncodingError) << bad;
  }
}

// A frame rate of 0 writes one frame a second with a key frame at least every second frame;
// the writer checks frames before it locks or copies them, and a refused frame adds no time.
TEST_F(VideoWriterTest, ZeroFrameRateWritesOneFramePerSecond_WrongFramesRefused) {
  const fs::path file = dir_ / "slow.mp4";
  HardwareVideoWriter writer(output(), file.string(), 64, 48, 0);
  auto good = frame(PixelFormat::kPlanar420FullRange, 64, 48, 128);
  writer.append(good, 0);
  const double before = writer.encodeSeconds();
  for (auto [bad, message] : {std::pair{frame(PixelFormat::kPlanar420FullRange, 62, 48, 0),
                                        "62\u00d748 'f420' for a 64\u00d748 planar 4:2:0 video"},
                              std::pair{frame(PixelFormat::kBGRA, 64, 48, 0),
                                        "64\u00d748 'BGRA' for a 64\u00d748 planar 4:2:0 video"}}) {
    try {
      writer.append(bad, 1);
      ADD_FAILURE() << "accepted " << message;
    } catch (const VideoEncodingError& error) {
      EXPECT_EQ(error.message(), std::string("A frame does not fit the video: ") + message);
    }
  }
  EXPECT_EQ(writer.encodeSeconds(), before);
  for (int p = 1; p < 7; ++p) writer.append(good, p);
  writer.finish();
  writer.cancel();  // after finish: nothing
  EXPECT_EQ(probe(file, "stream=r_frame_rate,nb_frames"), "1/1,7\n");
  EXPECT_EQ(probe(file, "packet=flags"), "K_\n__\nK_\n__\nK_\n__\nK_\n");
}

TEST_F(VideoWriterTest, FinishWithoutFrames_AndCancelLeavesNoPartialFile) {
  const fs::path empty = dir_ / "empty.mp4";
  {
    HardwareVideoWriter writer(output(), empty.string(), 64, 48, 30);
    writer.finish();
  }
  EXPECT_TRUE(fs::is_regular_file(empty));
  // A finished movie has the usual mode (0666 less the umask), not the private one of its
  // temporary file.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(empty).permissions()), 0666 & ~mask);
  {
    HardwareVideoWriter writer(output(), (dir_ / "dropped.mp4").string(), 64, 48, 30);
    writer.append(frame(PixelFormat::kPlanar420FullRange, 64, 48, 9), 0);
    writer.cancel();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
      << "only the registry and empty.mp4";
}

TEST_F(VideoWriterTest, TemporaryFilesAreNewFilesOfTheirOwn) {
  const std::string target = (dir_ / "clip.mp4").string();
  EXPECT_EQ(platform::media::fixedTemporaryPathBeside(target, ".encoding", ".mp4"),
            (dir_ / ".clip.encoding.mp4").string());
  const std::string a = platform::media::createTemporaryFileBeside(target, ".encoding", ".mp4");
  const std::string b = platform::media::createTemporaryFileBeside(target, ".encoding", ".mp4");
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), dir_);
  EXPECT_EQ(fs::path(a).filename().string().rfind(".clip.encoding-", 0), 0u) << a;
  EXPECT_EQ(fs::path(a).extension(), ".mp4");
  EXPECT_EQ(fs::file_size(a), 0u);

  // Folders stay; links go themselves, not what they name.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  platform::media::removeFile(folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  fs::create_symlink(a, dir_ / "link");
  platform::media::removeFile((dir_ / "link").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(a));

  platform::media::moveIntoPlace(a, target);
  EXPECT_EQ(platform::media::fileSizeOrZero(target), 0);
  EXPECT_EQ(platform::media::fileSizeOrZero(folder.string()), 0);
  EXPECT_THROW(platform::media::moveIntoPlace(b, folder.string()), platform::media::PlatformError);
  EXPECT_THROW(platform::media::createTemporaryFileBeside((dir_ / "none" / "x.mp4").string(),
                                                          ".encoding", ".mp4"),
               platform::media::PlatformError);
}

}  // namespace
}  // namespace halvard::video_encoding
