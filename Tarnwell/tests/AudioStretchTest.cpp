/*
 * Stretches small WAV files and checks length, bit depth and the exact order of the copied pieces.
 * The input is noise made by sox, and soxi reads the results, so both tools must be on the path.
 * Every test works in its own temporary directory, which also shows whether files were left
 * behind.
 */
#include <gtest/gtest.h>

#include <sndfile.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <Tarnwell/AudioStretch.h>
#include <Tarnwell/TWError.h>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using platform::media::MediaTime;

// Gives only what the command writes to standard output; the exit status is dropped. A pipe that
// cannot be opened gives an empty text, like a silent command.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  pclose(pipe);
  return out;
}

// The frame count as soxi reads it.
long soxiFrames(const fs::path& file) {
  std::string out = run("soxi -s '" + file.string() + "' 2>/dev/null");
  // -1 stands for a file soxi could not read, which keeps it apart from a file with 0 frames.
  return out.empty() ? -1 : std::stol(out);
}

// All samples, as integers (exact for PCM files).
std::vector<int> readAll(const fs::path& file, int& channels) {
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  // `channels` keeps its old value when the file cannot be opened.
  if (!f) return {};
  channels = info.channels;
  std::vector<int> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_int(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

class AudioStretchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the string must be writable and is
    // the directory's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "audio-stretch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A WAV of `frames` frames of noise made by sox.
  fs::path makeWav(const std::string& name, long frames, int rate = 48000, int channels = 1,
                   int bits = 16) {
    fs::path path = dir_ / name;
    std::string command = "sox -R -n -r " + std::to_string(rate) + " -c " +
                          std::to_string(channels) + " -b " + std::to_string(bits) + " '" +
                          path.string() + "' synth " + std::to_string(frames) +
                          "s whitenoise vol 0.5 2>&1";
    // With 2>&1 any warning or error from sox shows up as text here and fails the test.
    EXPECT_EQ(run(command), "");
    EXPECT_EQ(soxiFrames(path), frames);
    return path;
  }

  // The order of a directory listing is not fixed, so compare the result directly only for at most
  // one entry.
  std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }

  fs::path dir_;
};

// Input frame ranges [begin, end) that make up the output, in order.
using Layout = std::vector<std::pair<long, long>>;

struct StretchCase {
  const char* name;
  long inputFrames;
  int channels;
  int bits;
  MediaTime target;
  long outputFrames;
  Layout layout;  // empty: only the count is checked
};

// The ranges of a layout add up to the output length. For 3500 frames the first chunk gives 512 +
// 512 + 256 + 512 = 1792 and the second, of 488 frames, 488 + 488 + 244 + 488 = 1708.
TEST_F(AudioStretchTest, OutputHasExactlyTheTargetLength) {
  const StretchCase cases[] = {
      // One extra frame, a copy of the last chunk's first frame, just before that chunk.
      {"10000 to 10001",
       10000,
       1,
       16,
       MediaTime(10001, 48000),
       10001,
       {{0, 8192}, {8192, 8193}, {8192, 10000}}},
      // Each chunk written twice in a row.
      {"1000 to 2000",
       1000,
       1,
       16,
       MediaTime(2000, 48000),
       2000,
       {{0, 512}, {0, 512}, {512, 1000}, {512, 1000}}},
      {"stereo 24-bit doubled",
       1000,
       2,
       24,
       MediaTime(2000, 48000),
       2000,
       {{0, 512}, {0, 512}, {512, 1000}, {512, 1000}}},
      // More than twice as long: the copies of a chunk's start follow one another.
      {"1000 to 3500",
       1000,
       1,
       16,
       MediaTime(3500, 48000),
       3500,
       {{0, 512}, {0, 512}, {0, 256}, {0, 512}, {512, 1000}, {512, 1000}, {512, 756}, {512, 1000}}},
      {"10 s to 10.01 s", 480000, 1, 16, MediaTime(1001, 100), 480480, {}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = makeWav("in.wav", c.inputFrames, 48000, c.channels, c.bits);
    fs::path out = dir_ / "out.wav";
    stretchAudioFile(in, c.target, out);
    EXPECT_EQ(soxiFrames(out), c.outputFrames);
    EXPECT_EQ(run("soxi -b '" + out.string() + "'"), std::to_string(c.bits) + "\n");
    if (!c.layout.empty()) {
      int channels = 0;
      std::vector<int> input = readAll(in, channels);
      std::vector<int> expected;
      for (auto [begin, end] : c.layout) {
        // Samples of the channels are interleaved, so frame numbers are multiplied: in stereo,
        // frames 512 to 1000 are samples 1024 to 2000.
        expected.insert(expected.end(), input.begin() + begin * channels,
                        input.begin() + end * channels);
      }
      EXPECT_TRUE(readAll(out, channels) == expected);
    }
    fs::remove(in);
    fs::remove(out);
    // With input and output removed nothing may remain, so a leftover working file fails the case.
    EXPECT_TRUE(entries().empty());
  }
}

// With no frames to repeat the target of 1 s cannot be reached; the result is a valid file of 0
// frames, not an error.
TEST_F(AudioStretchTest, EmptyInputGivesEmptyOutput) {
  fs::path in = dir_ / "empty.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  sf_close(sf_open(in.c_str(), SFM_WRITE, &info));
  fs::path out = dir_ / "out.wav";
  stretchAudioFile(in, MediaTime(1, 1), out);
  EXPECT_EQ(soxiFrames(out), 0);
}

TEST_F(AudioStretchTest, FailuresLeaveNoOutput) {
  fs::path in = makeWav("in.wav", 1000);
  // The input has 1000 frames. The targets are the same length, a shorter one of 480 frames and an
  // invalid time, and all are refused alike.
  for (MediaTime target : {MediaTime(1000, 48000), MediaTime(1, 100), MediaTime::invalid()}) {
    try {
      stretchAudioFile(in, target, dir_ / "out.wav");
      ADD_FAILURE() << "no error";
    } catch (const TWError& e) {
      EXPECT_EQ(e.debugDescription(), "Can only stretch to longer duration.");
      EXPECT_EQ(e.errorGroup(), "badOperation: Can only stretch to longer duration.");
    }
  }
  // The target is long enough in both calls, so the errors come from the paths: a directory that
  // does not exist, then a missing input.
  EXPECT_THROW(stretchAudioFile(in, MediaTime(1, 1), dir_ / "missing" / "out.wav"), TWError);
  EXPECT_THROW(stretchAudioFile(dir_ / "none.wav", MediaTime(1, 1), dir_ / "out.wav"), TWError);
  EXPECT_EQ(entries(), std::vector<fs::path>{"in.wav"});
}

}  // namespace
}  // namespace tarnwell
