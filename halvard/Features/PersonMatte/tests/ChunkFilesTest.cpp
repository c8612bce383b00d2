// Matte chunk files: the luma tables, what ffprobe and ffmpeg read of a written chunk, our
// reader against ffmpeg's decode, replacing a chunk in one step and failures that leave the old
// file and no temporary file.
#include <sys/stat.h>

#include <halvard/person_matte/MatteChunkReader.h>
#include <halvard/person_matte/MatteChunkWriter.h>
#include <halvard/person_matte/PersonMatteError.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;
using test_support::shellQuoted;
using testing::commandOutput;

using Mattes = std::vector<std::vector<std::uint8_t>>;

// Smooth mattes of a person moving right: a soft-edged box, different in every frame.
Mattes movingBox(int count) {
  Mattes mattes;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> matte(kMatteBytes, 0);
    for (int y = 100; y < 500; ++y) {
      for (int x = 0; x < kMatteWidth; ++x) {
        // The box's left edge starts at column 200 and moves 8 columns a frame. Each side ramps
        // over 16 columns: in frame 0, column 208 is halfway up the left ramp, 0.5, stored as 128,
        // and column 492 is halfway down the right one. With 30 frames the box ends at column 732,
        // well inside the matte.
        const double left = 200 + 8 * i;
        const double edge =
            std::clamp((x - left) / 16.0, 0.0, 1.0) * std::clamp((left + 300 - x) / 16.0, 0.0, 1.0);
        matte[std::size_t(y) * kMatteWidth + x] = std::uint8_t(std::lround(edge * 255));
      }
    }
    mattes.push_back(std::move(matte));
  }
  return mattes;
}

// Lists the leftovers of unfinished writes. rfind with position 0 matches only at the start of the
// name, so a finished chunk is not counted.
std::vector<std::string> writingFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".writing-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(MatteChunkTables, RoundTripValues) {
  const auto& luma = MatteChunkWriter::videoRangeLuma();
  const auto& full = MatteChunkReader::fullRange();
  struct Case {
    int value, luma, back;
  };
  // Full-range values squeeze into luma 16 to 235. 46 maps to 16 + 46 * 219 / 255 = 55.5, stored
  // as 56, and comes back as 40 * 255 / 219 = 46.6, read as 47. 4 loses a level the other way:
  // 19.4 is stored as 19 and comes back as 3.
  for (const Case& c : {Case{0, 16, 0}, Case{4, 19, 3}, Case{46, 56, 47}, Case{255, 235, 255}}) {
    EXPECT_EQ(luma[c.value], c.luma) << c.value;
    EXPECT_EQ(full[luma[c.value]], c.back) << c.value;
  }
  int oneOff = 0;
  for (int v = 0; v < 256; ++v) {
    const int back = full[luma[v]];
    EXPECT_LE(std::abs(back - v), 1) << v;
    oneOff += back != v;
  }
  // 256 values share the 220 codes from 16 to 235, so at least 36 of them cannot come back
  // exactly. The count shows that the tables lose no more than that.
  EXPECT_EQ(oneOff, 36);
  // A lossy codec can overshoot the nominal range, so codes at or below 16 must read as 0 and
  // those from 235 up as 255, without wrapping.
  for (int y = 0; y <= 16; ++y) EXPECT_EQ(full[y], 0) << y;
  for (int y = 235; y <= 255; ++y) EXPECT_EQ(full[y], 255) << y;
}

// Checks the file with outside tools first, then checks our reader against ffmpeg's decode of the
// same file, so a writer and reader that share one mistake cannot pass together.
TEST(MatteChunkFiles, FfprobeReadsOneHighProfileStreamWithOneKeyFrame) {
  test_support::TempDir dir("matte-chunk");
  const fs::path file = dir / "chunk-000000.mp4";
  const Mattes mattes = movingBox(30);
  MatteChunkWriter::write(mattes, kMatteWidth, kMatteHeight, 30, file);

  const std::string stream = commandOutput(
      "ffprobe -v error -select_streams v -count_frames -show_entries "
      "stream=codec_name,profile,width,height,has_b_frames,r_frame_rate,nb_read_frames "
      "-of default=noprint_wrappers=1 " +
      shellQuoted(file.string()));
  // The string is compared whole, so the order of the fields and the final line break count too.
  // No B-frames means that frames are stored in the order they are shown.
  EXPECT_EQ(stream,
            "codec_name=h264\nprofile=High\nwidth=1024\nheight=576\nhas_b_frames=0\n"
            "r_frame_rate=30/1\nnb_read_frames=30\n");
  const std::string frames = commandOutput(
      "ffprobe -v error -select_streams v -show_entries frame=key_frame,pict_type "
      "-of csv=p=0 " +
      shellQuoted(file.string()));
  // "key_frame,pict_type" per frame (side data may follow on lines of its own).
  std::string kinds;
  int keyFrames = 0;
  std::istringstream lines(frames);
  for (std::string line; std::getline(lines, line);) {
    // A frame line such as "1,I" has its flag at 0, the comma at 1 and the picture type at 2.
    // Lines of another shape are passed over.
    if (line.size() < 3 || line[1] != ',') continue;
    keyFrames += line[0] == '1';
    kinds += line[2];
  }
  EXPECT_EQ(keyFrames, 1);
  EXPECT_EQ(kinds, "I" + std::string(29, 'P'));
  EXPECT_TRUE(writingFiles(dir.path()).empty());

  // Our reader gives what ffmpeg's decode of the luma gives through the table, and both stay
  // within the codec's loss of the mattes written.
  const Mattes read = MatteChunkReader::read(file, kMatteWidth, kMatteHeight);
  ASSERT_EQ(read.size(), 30u);
  const std::string yuv =
      commandOutput("ffmpeg -nostdin -v error -i " + shellQuoted(file.string()) +
                    " -f rawvideo -pix_fmt yuv420p -");
  // yuv420p holds a full luma plane and two chroma planes of a quarter size each, 589824 * 3 / 2 =
  // 884736 bytes a frame. Only the luma, the first kMatteBytes of each frame, is compared.
  const std::size_t frameBytes = kMatteBytes * 3 / 2;
  ASSERT_EQ(yuv.size(), 30 * frameBytes);
  const auto& full = MatteChunkReader::fullRange();
  for (std::size_t i = 0; i < 30; ++i) {
    double absolute = 0;
    for (std::size_t p = 0; p < kMatteBytes; ++p) {
      // The cast matters: where char is signed, a luma above 127 would otherwise index the table
      // with a negative number.
      ASSERT_EQ(read[i][p], full[std::uint8_t(yuv[i * frameBytes + p])]) << i << " " << p;
      absolute += std::abs(int(read[i][p]) - int(mattes[i][p]));
    }
    // The limit is on the mean error of a frame, in levels of 255, so single pixels on the soft
    // edges may be further off.
    EXPECT_LT(absolute / kMatteBytes, 1.5) << "frame " << i;
  }
}

// A lone frame has no next frame to take its length from, so the duration must come from the frame
// rate: 1 / 30 s, printed as 0.033333.
TEST(MatteChunkFiles, OneMatteLastsOneFrame) {
  test_support::TempDir dir("matte-chunk");
  const fs::path file = dir / "chunk-000001.mp4";
  MatteChunkWriter::write(movingBox(1), kMatteWidth, kMatteHeight, 30, file);
  EXPECT_EQ(commandOutput("ffprobe -v error -select_streams v -show_entries "
                          "stream=duration,nb_frames -of default=noprint_wrappers=1 " +
                          shellQuoted(file.string())),
            "duration=0.033333\nnb_frames=1\n");
  const Mattes read = MatteChunkReader::read(file, kMatteWidth, kMatteHeight);
  EXPECT_EQ(read.size(), 1u);
}

TEST(MatteChunkFiles, WritingOverAChunkReplacesItInOneStep) {
  test_support::TempDir dir("matte-chunk");
  const fs::path file = dir / "chunk-000002.mp4";
  MatteChunkWriter::write(movingBox(2), kMatteWidth, kMatteHeight, 30, file);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The second chunk has another number of frames, so reading 5 mattes back proves that the new
  // content is in place. The old file keeps its inode until it is replaced, so a new file beside
  // it cannot have the same number.
  MatteChunkWriter::write(movingBox(5), kMatteWidth, kMatteHeight, 30, file);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(MatteChunkReader::read(file, kMatteWidth, kMatteHeight).size(), 5u);
  EXPECT_TRUE(writingFiles(dir.path()).empty());
}

TEST(MatteChunkFiles, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
  test_support::TempDir dir("matte-chunk");
  const fs::path file = dir / "chunk-000003.mp4";
  MatteChunkWriter::write(movingBox(3), kMatteWidth, kMatteHeight, 30, file);
  // The bytes of a good chunk, compared after all the failures below.
  const std::string old = test_support::readFile(file);

  Mattes shortOne = movingBox(3);
  // One byte short in the second of three mattes. The message counts mattes from 0, so it names
  // matte 1, and 1024 * 576 = 589824 is the size wanted.
  shortOne[1].resize(kMatteBytes - 1);
  try {
    MatteChunkWriter::write(shortOne, kMatteWidth, kMatteHeight, 30, file);
    FAIL() << "a short matte was written";
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.errorCase(), PersonMatteError::Case::chunkWriteFailed);
    EXPECT_EQ(error.message(),
              "Cannot write a matte chunk: matte 1 holds 589823 bytes, not 589824");
  }
  // A destination that is a folder: the encoded file cannot be renamed over it.
  const fs::path folder = dir / "chunk-000004.mp4";
  fs::create_directory(folder);
  // Here and below just the throw is checked, not its type or message.
  EXPECT_ANY_THROW(MatteChunkWriter::write(movingBox(2), kMatteWidth, kMatteHeight, 30, folder));
  EXPECT_TRUE(fs::is_directory(folder));
  // A folder that does not exist: not even the temporary file can be made.
  EXPECT_ANY_THROW(
      MatteChunkWriter::write(movingBox(1), kMatteWidth, kMatteHeight, 30, dir / "no" / "c.mp4"));

  // Comes last, so that it covers each of the failed writes above.
  EXPECT_EQ(test_support::readFile(file), old);
  EXPECT_TRUE(writingFiles(dir.path()).empty());
}

TEST(MatteChunkFiles, ReaderRefusesFilesThatHoldNoMattes) {
  test_support::TempDir dir("matte-chunk");
  const fs::path sound = dir / "sound.m4a";
  // A short tone with no picture track: a valid media file, but one without anything to read as
  // mattes.
  commandOutput("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.2 -c:a aac " +
                shellQuoted(sound.string()));
  try {
    MatteChunkReader::read(sound, kMatteWidth, kMatteHeight);
    FAIL() << "a sound file read as mattes";
  } catch (const PersonMatteError& error) {
    // The message gives the file's name without its folder, so the test does not depend on the
    // temporary path.
    EXPECT_EQ(error.message(), "Cannot read the video: no track in sound.m4a");
  }
  // A readable video at half the matte's width and height. The reader must refuse it, not scale
  // it.
  const fs::path small = testing::rgbVideo(dir.path(), "small.mp4", 2, "", "512x288");
  try {
    MatteChunkReader::read(small, kMatteWidth, kMatteHeight);
    FAIL() << "small pictures read as mattes";
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.errorCase(), PersonMatteError::Case::unreadableVideo);
    EXPECT_EQ(error.message(),
              "Cannot read the video: small.mp4 holds 512x288 pictures, not 1024x576");
  }
}

}  // namespace
}  // namespace halvard::person_matte
