/*
 * Sends a few samples through AudioFileWriter into a fresh temporary folder, then reads them back
 * with libsndfile to check container, sample type, rate and clipping. The tests open the
 * descriptor themselves and close it after the writer's scope ends; the path passed beside it
 * decides the container.
 */
#include "platform/audio/AudioFileWriter.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

class AudioFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/audio-file-writer-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(AudioFileWriterTest, WritesMonoSixteenBitInTheExtensionsContainer) {
  const struct {
    const char* name;
    int container;
  } cases[] = {{"a.wav", SF_FORMAT_WAV},
               {"b.AIFF", SF_FORMAT_AIFF},
               {"c.aif", SF_FORMAT_AIFF},
               {"d.caf", SF_FORMAT_CAF},
               {"e.flac", SF_FORMAT_FLAC}};
  const std::vector<float> samples{0, 0.5f, -0.5f, 2.0f, -2.0f};
  for (const auto& c : cases) {
    const std::string path = (folder_ / c.name).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    {
      // The fractional rate has to come back as the whole number 16000.
      AudioFileWriter writer(fd, path, 16000.4);
      writer.write(samples);
      writer.write({});
      writer.finish();
    }
    ::close(fd);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << c.name;
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 16000);
    std::vector<short> back(8);
    // Asks for 8 frames though 5 were written, so extra frames from the empty write would show up
    // in the count.
    EXPECT_EQ(sf_read_short(file, back.data(), 8), 5) << c.name;
    sf_close(file);
    // Beyond full scale clips instead of wrapping round.
    EXPECT_EQ(back[3], 32767) << c.name;
    // Accepts -32767 as well as -32768, since either is a valid negative full scale.
    EXPECT_LE(back[4], -32767) << c.name;
    EXPECT_NEAR(back[1], 16384, 1) << c.name;
  }
}

TEST_F(AudioFileWriterTest, RefusesOtherExtensionsAndImpossibleRates) {
  const std::string path = (folder_ / "x.wav").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The descriptor is valid here, so only the extension in the path can cause the throw.
  EXPECT_THROW(AudioFileWriter(fd, (folder_ / "x.mp3").string(), 16000), AudioFileError);
  EXPECT_THROW(AudioFileWriter(fd, (folder_ / "noextension").string(), 16000), AudioFileError);
  // NaN compares false with everything, so a plain `rate <= 0` test would not catch it.
  for (double rate : {0.0, -16000.0, 1e12, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(AudioFileWriter(fd, path, rate), AudioFileError) << rate;
  }
  ::close(fd);
}

}  // namespace
}  // namespace platform::audio
