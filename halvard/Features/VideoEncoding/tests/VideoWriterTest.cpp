// The hardware writer, the linked H.264 writer, the frame check and the export files, driven
// directly.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>
#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

#include <halvard/surfaces/SurfaceHandle.h>

#include "halvard/video_encoding/HardwareVideoWriter.h"
#include "halvard/video_encoding/I420Surface.h"
#include "halvard/video_encoding/LinkedH264Writer.h"
#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding {
namespace {

namespace fs = std::filesystem;
using platform::media::ExportFile;
using platform::surface::PixelFormat;
using platform::surface::Surface;
using platform::surface::SurfaceLayout;

// Gives each test a new folder with a surface registry inside it. The environment variable belongs
// to the whole process and stays set after a test, until the next SetUp points it at a new folder,
// so tests of this fixture cannot share a process in parallel.
class VideoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and pattern holds the
    // real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / "video-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The registry is an entry of dir_ itself, which is why later directory counts include it and
    // namesIn skips it.
    registry_ = dir_ / "registry";
    ASSERT_EQ(::mkdir(registry_.c_str(), 0700), 0);
    ::setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Fills the whole allocation, row padding included, with one byte; 128 makes a plain grey
  // picture in 4:2:0. The inner block ends the write lock before the handle is made, so a writer
  // does not meet a surface that is still locked for writing.
  static surfaces::SurfaceHandle frame(PixelFormat format, std::uint32_t width,
                                       std::uint32_t height, std::uint8_t value) {
    Surface surface = Surface::create(SurfaceLayout::standard(format, width, height, 16));
    {
      platform::surface::SurfaceWriteLock lock(surface);
      std::memset(surface.baseAddress(), value, surface.layout().allocationBytes);
    }
    return surfaces::SurfaceHandle(surface);
  }

  // Returns what ffprobe prints for the first video stream: bare comma-separated values, one line
  // per stream or packet. If the tool cannot be run the text is empty, so the comparison in the
  // test fails instead of passing unnoticed.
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

  // The path is a placeholder. The movie goes to the ExportFile handed to the writer, and that is
  // the file the tests probe.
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
  // One byte that does not print turns the whole code into decimal: here the zero at the end,
  // below the 0xff at the front. The last number is above the signed 32-bit maximum, so it also
  // shows that the code prints as unsigned.
  EXPECT_EQ(I420Surface::fourCharacterCode(0x42475200), "1111970304");
  EXPECT_EQ(I420Surface::fourCharacterCode(0xff343230), "4281610800");
}

TEST_F(VideoWriterTest, BitRatesAreFloored_AndRatesTheEncoderCannotTakeRefused) {
  // 0 and -5 are lifted to the floor of 100000 rather than refused, and a fraction is cut off, not
  // rounded.
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(0), 100000);
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(-5), 100000);
  EXPECT_EQ(HardwareVideoWriter::averageBitRate(2500000.9), 2500000);
  // Three different refusals: not a number, too large for any integer type, and 2e9, which would
  // still fit a signed 32-bit integer and so shows that the writer has a lower ceiling of its own.
  for (double bad : {std::nan(""), 1e300, 2e9}) {
    EXPECT_THROW(HardwareVideoWriter::averageBitRate(bad), VideoEncodingError) << bad;
  }
}

// A frame rate of 0 writes one frame a second with a key frame at least every second frame;
// the writer checks frames before it locks or copies them, and a refused frame adds no time.
TEST_F(VideoWriterTest, ZeroFrameRateWritesOneFramePerSecond_WrongFramesRefused) {
  const fs::path file = dir_ / "slow.mp4";
  auto movie = ExportFile::createBeside(file.string(), ".encoding", ".mp4");
  HardwareVideoWriter writer(output(), movie, 64, 48, 0);
  auto good = frame(PixelFormat::kPlanar420FullRange, 64, 48, 128);
  writer.append(good, 0);
  // Taken after one good frame. The exact comparison of doubles further down is sound because a
  // refused frame must add nothing at all, not just very little.
  const double before = writer.encodeSeconds();
  // Each bad frame is wrong in one way: the first in width alone, the second in pixel format
  // alone. 62 is even, so it is refused for not matching the video, not for being odd.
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
  // Starts at 1 again, the position at which both bad frames were refused: a refusal does not use
  // up a position. With the frame at 0 this makes 7.
  for (int p = 1; p < 7; ++p) writer.append(good, p);
  // The order matters: finish completes the movie in its temporary file, and moveIntoPlace then
  // gives it the target name that probe opens.
  writer.finish();
  writer.cancel();  // after finish: nothing
  movie.moveIntoPlace();
  EXPECT_EQ(probe(file, "stream=r_frame_rate,nb_frames"), "1/1,7\n");
  // One line per packet, K marking a key frame: frames 0, 2, 4 and 6, so every second frame at
  // this rate.
  EXPECT_EQ(probe(file, "packet=flags"), "K_\n__\nK_\n__\nK_\n__\nK_\n");
}

TEST_F(VideoWriterTest, FinishWithoutFrames_AndCancelLeavesNoPartialFile) {
  const fs::path empty = dir_ / "empty.mp4";
  {
    auto movie = ExportFile::createBeside(empty.string(), ".encoding", ".mp4");
    HardwareVideoWriter writer(output(), movie, 64, 48, 30);
    // The writer itself accepts a movie without frames; refusing a frame count of 0 is left to
    // checkVideoEncodingJob.
    writer.finish();
    movie.moveIntoPlace();
  }
  EXPECT_TRUE(fs::is_regular_file(empty));
  // A finished movie has the usual mode (0666 less the umask), not the private one of its
  // temporary file.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The umask can only be read by setting it, hence the two calls above, the second putting the
  // old value back. With a umask of 022 the expected mode is 0644.
  EXPECT_EQ(static_cast<mode_t>(fs::status(empty).permissions()), 0666 & ~mask);
  // Both ways of naming the temporary file have to end the same: after cancel, and the end of the
  // scope without a move, nothing of dropped.mp4 remains.
  for (auto naming : {ExportFile::Naming::kUnnamedWherePossible, ExportFile::Naming::kNamed}) {
    auto movie =
        ExportFile::createBeside((dir_ / "dropped.mp4").string(), ".encoding", ".mp4", naming);
    HardwareVideoWriter writer(output(), movie, 64, 48, 30);
    writer.append(frame(PixelFormat::kPlanar420FullRange, 64, 48, 9), 0);
    writer.cancel();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
      << "only the registry and empty.mp4";
}

// What lies beside the target, the registry aside.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "registry") names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted to make comparing whole lists
  // possible.
  std::sort(names.begin(), names.end());
  return names;
}

// ASSERT macros return from the function they stand in, which therefore has to be void. A failure
// here ends this helper, not the test that called it.
void writeText(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST_F(VideoWriterTest, ExportFilesAreNewFilesOfTheirOwn_PutInPlaceOrGone) {
  const std::string target = (dir_ / "clip.mp4").string();
  EXPECT_EQ(platform::media::fixedTemporaryPathBeside(target, ".encoding", ".mp4"),
            (dir_ / ".clip.encoding.mp4").string());
  // The creator's process id is part of a named temporary file, which is how a later export can
  // tell whether that process is still alive.
  const std::string namedPrefix = ".clip.encoding-" + std::to_string(::getpid()) + "-";
  for (auto naming : {ExportFile::Naming::kUnnamedWherePossible, ExportFile::Naming::kNamed}) {
    const bool named = naming == ExportFile::Naming::kNamed;
    SCOPED_TRACE(named ? "named" : "unnamed");
    {
      // Puts an older, longer file at the target, so the size of 7 checked after the move shows
      // that it was replaced and not written over in part.
      std::ofstream(target) << "the export before";
      auto a = ExportFile::createBeside(target, ".encoding", ".mp4", naming);
      auto b = ExportFile::createBeside(target, ".encoding", ".mp4", naming);
      writeText(a.descriptor(), "movie a");
      writeText(b.descriptor(), "movie b");
      if (named) {
        const std::string name = fs::path(a.temporaryPath()).filename().string();
        EXPECT_EQ(name.rfind(namedPrefix, 0), 0u) << name;
        // After the prefix come 12 characters that set the file apart, then the 4 of ".mp4".
        EXPECT_EQ(name.size(), namedPrefix.size() + 12 + 4) << name;
        EXPECT_NE(a.temporaryPath(), b.temporaryPath());
        // clip.mp4 and the temporary files of a and b.
        EXPECT_EQ(namesIn(dir_).size(), 3u);
      } else {
        // This machine's temporary folders take unnamed files: nothing shows until the move.
        EXPECT_EQ(a.temporaryPath(), "");
        EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"clip.mp4"});
      }
      a.moveIntoPlace();
      EXPECT_TRUE(a.isMoved());
      EXPECT_EQ(platform::media::fileSizeOrZero(target), 7);
      // b is dropped unmoved: it goes.
    }
    // Both objects are gone by now: b took its temporary file with it, while a, having moved, must
    // leave the target alone.
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"clip.mp4"});
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "movie a");

    // A folder at the target refuses the move; the folder and nothing else stays.
    const fs::path folder = dir_ / "folder.mp4";
    // A file cannot be renamed onto a folder, so the move throws, and c removes its temporary file
    // at the end of the scope because it never moved.
    fs::create_directory(folder);
    {
      auto c = ExportFile::createBeside(folder.string(), ".encoding", ".mp4", naming);
      try {
        c.moveIntoPlace();
        ADD_FAILURE() << "moved onto a folder";
      } catch (const platform::media::PlatformError& error) {
        EXPECT_EQ(error.localizedDescription(), folder.string() + ": Is a directory");
      }
      EXPECT_FALSE(c.isMoved());
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"clip.mp4", "folder.mp4"}));
    // Cleared for the second round of the loop, whose checks of the folder's contents would
    // otherwise count it.
    fs::remove(folder);
    // A missing parent folder is an error; createBeside does not make one.
    EXPECT_THROW(
        ExportFile::createBeside((dir_ / "none" / "x.mp4").string(), ".encoding", ".mp4", naming),
        platform::media::PlatformError);
  }

  // Folders stay; links go themselves, not what they name.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  platform::media::removeFile(folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  fs::create_symlink(target, dir_ / "link");
  platform::media::removeFile((dir_ / "link").string());
  // symlink_status looks at the link itself. A plain exists would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(target));
}

// Named files left by a process that is gone are removed by the next export of that target;
// those of living processes, those whose lock is held, and other names stay.
TEST_F(VideoWriterTest, StaleNamedFilesOfAGoneCreatorAreRemoved) {
  const std::string target = (dir_ / "clip.mp4").string();
  // The child sends its temporary path through this pipe. The parent's read waits for it, so the
  // kill cannot come before the file exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child allocates its ExportFile with new and waits to be killed, so no destructor removes
  // the file. _exit keeps it from running on into the parent's tests should pause return.
  if (child == 0) {
    // Killed part way: the file keeps its name.
    auto* left = new ExportFile(
        ExportFile::createBeside(target, ".encoding", ".mp4", ExportFile::Naming::kNamed));
    (void)::write(ready[1], left->temporaryPath().c_str(), left->temporaryPath().size());
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  // The path arrives without a terminator; the zeroed buffer and the byte held back in the read
  // supply one.
  char path[4096] = {};
  ASSERT_GT(::read(ready[0], path, sizeof path - 1), 0);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The waitpid above matters: until a killed child is reaped its process id still exists, and its
  // file could pass for that of a living process.
  const std::string stale = path;
  ASSERT_TRUE(fs::exists(stale));

  // A name with the gone process's id whose lock a living process holds (as one in another
  // process-id namespace would), one of this process, and names that are not ours.
  const std::string deadId = std::to_string(child);
  // The name has the right form, with a 12-character ending and a dead process id, so the lock
  // alone keeps this file.
  const std::string held = (dir_ / (".clip.encoding-" + deadId + "-heldheldheld.mp4")).string();
  const int heldFd = ::open(held.c_str(), O_RDWR | O_CREAT, 0600);
  // flock belongs to the open file, not to the process, so an attempt through another open of the
  // same file is refused even within this process.
  ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
  // Each name misses the pattern in one part: the length of the ending, the extension, the
  // target's name, and the process id.
  const std::vector<std::string> others = {
      ".clip.encoding-" + deadId + "-short.mp4",
      ".clip.encoding-" + deadId + "-abcdefghijkl.mov",
      ".other.encoding-" + deadId + "-abcdefghijkl.mp4",
      ".clip.encoding-abcdefghijkl.mp4",
  };
  for (const auto& name : others) std::ofstream(dir_ / name) << "x";

  // Creating an export clears stale files by itself. The explicit call further down then finds
  // none and returns 0, while mine stays because its creator is alive.
  auto mine = ExportFile::createBeside(target, ".encoding", ".mp4", ExportFile::Naming::kNamed);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(ExportFile::removeStaleBeside(target, ".encoding", ".mp4"), 0);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(mine.temporaryPath()));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  ::close(heldFd);
  // Its lock let go, the held one is stale too, and the next export removes it.
  { auto next = ExportFile::createBeside(target, ".encoding", ".mp4"); }
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(VideoWriterTest, LinkedWriterMotionBytesAreClampedOrDropped) {
  using Motion = std::optional<std::vector<std::int64_t>>;
  struct Row {
    Motion motion;
    std::int64_t frameCount;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // The rows in turn: -5 and 300 are clamped to 0 and 255; 3 scores for 4 frames are dropped; no
  // list stays none; and an empty list for 0 frames has the right length, so it gives an empty
  // list and not nullopt.
  const Row rows[] = {
      {std::vector<std::int64_t>{-5, 0, 17, 255, 300}, 5,
       std::vector<std::uint8_t>{0, 0, 17, 255, 255}},
      {std::vector<std::int64_t>{1, 2, 3}, 4, std::nullopt},
      {std::nullopt, 4, std::nullopt},
      {std::vector<std::int64_t>{}, 0, std::vector<std::uint8_t>{}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(LinkedH264Writer::motionBytes(r.motion, r.frameCount), r.bytes);
}

// Through the library on the software encoder alone (the hardware kept out): frames timed at 1
// per second for fps 0, the closed writer refusing frames, finish and cancel once only.
TEST_F(VideoWriterTest, LinkedWriterWritesItsMovie_AndRefusesWhatItCannotTake) {
  ::setenv("VIDEO_ENCODER_NO_HARDWARE", "", 1);
  const fs::path file = dir_ / "linked.mp4";
  auto movie = ExportFile::createBeside(file.string(), ".encoding", ".mp4");
  const VideoEncodeOutput crf{file.string(), VideoExportCodec::kH264,
                              VideoEncoderKind::kVideoEncoder, VideoRateMode::kCrf, 23};
  // Two scores for six frames do not match, so motionBytes drops them and the movie has to come
  // out without a motion list.
  LinkedH264Writer writer(crf, movie, 64, 48, 0, 6, std::vector<std::int64_t>{1, 2},
                          VideoHybridSplit::kPlanned);
  auto good = frame(PixelFormat::kPlanar420FullRange, 64, 48, 128);
  try {
    writer.append(frame(PixelFormat::kBGRA, 64, 48, 0), 0);
    ADD_FAILURE() << "accepted a BGRA frame";
  } catch (const VideoEncodingError& error) {
    EXPECT_EQ(
        error.message(),
        "A frame does not fit the video: 64\u00d748 'BGRA' for a 64\u00d748 planar 4:2:0 video");
  }
  // Starts at position 0 although a frame was refused there: the refusal neither used up the
  // position nor closed the writer.
  for (int p = 0; p < 6; ++p) writer.append(good, p);
  writer.finish();
  // Repeating finish, or cancelling after it, must leave the finished movie alone; the probe below
  // still counts 6 frames. append is different and throws once the writer is finished.
  writer.finish();  // nothing the second time
  writer.cancel();
  try {
    writer.append(good, 6);
    ADD_FAILURE() << "a finished writer took a frame";
  } catch (const VideoEncodingError& error) {
    EXPECT_EQ(error.message(), "Encoding the video failed: the encoder is already finished");
  }
  movie.moveIntoPlace();
  ::unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  EXPECT_EQ(probe(file, "stream=codec_name,r_frame_rate,nb_frames"), "h264,1/1,6\n");

  // The library's own refusal, as an encoder error.
  auto other = ExportFile::createBeside((dir_ / "refused.mp4").string(), ".encoding", ".mp4");
  // Handed straight to the writer, past checkVideoEncodingJob, which would refuse it as a CRF
  // above 51. That way the refusal comes from the library.
  const VideoEncodeOutput infinite{crf.outputPath, VideoExportCodec::kH264,
                                   VideoEncoderKind::kVideoEncoder, VideoRateMode::kCrf,
                                   std::numeric_limits<double>::infinity()};
  try {
    // The constructor itself has to throw, so the failure line is reached only if it does not.
    // other is never moved into place.
    LinkedH264Writer refused(infinite, other, 64, 48, 30, 1, std::nullopt,
                             VideoHybridSplit::kPlannedWithHelp);
    ADD_FAILURE() << "opened with an infinite rate";
  } catch (const VideoEncodingError& error) {
    EXPECT_EQ(error.message(), "Encoding the video failed: rate is not a finite number");
  }
}

}  // namespace
}  // namespace halvard::video_encoding
