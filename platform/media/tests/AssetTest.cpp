#include "platform/media/Asset.h"

#include <gtest/gtest.h>

#include <cmath>

#include "MediaTestSupport.h"
#include "platform/media/AssetReader.h"

using namespace platform::media;
using media_test::fixture;

namespace {

// What ffprobe says of the first video and audio streams and the container.
struct Probe {
  double duration = NAN;
  int videoStreams = 0, audioStreams = 0;
  int width = 0, height = 0;
  double rotation = 0;
  double frameRate = 0;
};

Probe probe(const std::string& path) {
  auto j = media_test::ffprobe(path,
                               "stream=codec_type,width,height,avg_frame_rate:stream_side_data="
                               "rotation:format=duration");
  Probe p;
  p.duration = std::stod(j["format"]["duration"].get<std::string>());
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "video" && p.videoStreams++ == 0) {
      p.width = s["width"];
      p.height = s["height"];
      p.frameRate = media_test::rational(s["avg_frame_rate"]);
      if (s.contains("side_data_list")) {
        for (const auto& sd : s["side_data_list"]) {
          if (sd.contains("rotation")) p.rotation = sd["rotation"].get<double>();
        }
      }
    }
    if (s["codec_type"] == "audio") p.audioStreams++;
  }
  return p;
}

}  // namespace

TEST(Asset, AgreesWithFfprobeOnEveryFixture) {
  for (const char* name : {"h264.mp4", "rotated.mp4", "editlist.mp4", "bframes.mp4", "hevc.mp4",
                           "stereo.wav", "aac.m4a"}) {
    SCOPED_TRACE(name);
    Probe expected = probe(fixture(name));
    auto asset = Asset::openFile(fixture(name));
    ASSERT_FALSE(asset->loadError()) << asset->loadError()->what();
    EXPECT_NEAR(asset->duration().seconds(), expected.duration, 1e-6);
    auto video = asset->tracksWithMediaType(MediaType::video);
    EXPECT_EQ(static_cast<int>(video.size()), expected.videoStreams);
    EXPECT_EQ(static_cast<int>(asset->tracksWithMediaType(MediaType::audio).size()),
              expected.audioStreams);
    if (video.empty()) continue;
    EXPECT_EQ(video[0].naturalSize, (Size{double(expected.width), double(expected.height)}));
    EXPECT_FLOAT_EQ(video[0].nominalFrameRate, expected.frameRate);
    // The display size turns with the rotation: sides swap for a quarter turn.
    Size shown = applyTransform(video[0].naturalSize, video[0].preferredTransform);
    bool quarter = std::fmod(std::fabs(expected.rotation), 180.0) == 90.0;
    EXPECT_DOUBLE_EQ(std::fabs(shown.width), quarter ? expected.height : expected.width);
    EXPECT_DOUBLE_EQ(std::fabs(shown.height), quarter ? expected.width : expected.height);
  }
}

TEST(Asset, ReadsTheEditList) {
  auto asset = Asset::openFile(fixture("editlist.mp4"));
  auto video = asset->tracksWithMediaType(MediaType::video).at(0);
  ASSERT_FALSE(video.segments.empty());
  const EditSegment& last = video.segments.back();
  EXPECT_FALSE(last.isEmpty);
  EXPECT_EQ(last.source.start, MediaTime(1, 1));  // the cut kept the key frame before 1 s
  EXPECT_NEAR(last.target.duration.seconds(), 3.0, 0.05);
  EXPECT_TRUE(Asset::openFile(fixture("h264.mp4"))
                  ->tracksWithMediaType(MediaType::video)
                  .at(0)
                  .segments.size() <= 1);
}

TEST(Asset, AnUnreadableFileHasNoTracksAndAReason) {
  media_test::TempDir dir;
  for (std::string path : {dir / "missing.mp4", dir / "garbage.mp4"}) {
    if (path.ends_with("garbage.mp4"))
      media_test::run("head -c 5000 /dev/zero > " + path);  // no demuxer claims it
    auto asset = Asset::openFile(path);
    EXPECT_TRUE(asset->loadError());
    EXPECT_TRUE(asset->tracks().empty());
    EXPECT_FALSE(asset->duration().isNumeric());
    EXPECT_THROW(AssetReader reader(asset), PlatformError);
  }
}

TEST(AssetReader, PassthroughGivesEveryPacketOnTheMediaTimeline) {
  auto asset = Asset::openFile(fixture("bframes.mp4"));
  auto track = asset->tracksWithMediaType(MediaType::video).at(0);
  AssetReader reader(asset);
  reader.addOutput(track, PassthroughOutput{});
  ASSERT_TRUE(reader.startReading());
  auto j = media_test::ffprobe(fixture("bframes.mp4"), "packet=pts", "-select_streams v");
  size_t count = 0;
  while (auto s = reader.copyNextSampleBuffer()) {
    ASSERT_LT(count, j["packets"].size());
    ASSERT_TRUE(s->packet());
    ++count;
  }
  EXPECT_EQ(reader.status(), ReaderStatus::completed);
  EXPECT_EQ(count, j["packets"].size());
  EXPECT_FALSE(reader.copyNextSampleBuffer());
}

TEST(AssetReader, AFileThatShrinksWhileReadIsAFailure) {
  media_test::TempDir dir;
  const std::string path = dir / "shrinking.mp4";
  std::filesystem::copy_file(fixture("h264.mp4"), path);
  auto asset = Asset::openFile(path);
  AssetReader reader(asset);
  reader.addOutput(asset->tracksWithMediaType(MediaType::video).at(0), PassthroughOutput{});
  ASSERT_TRUE(reader.startReading());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(reader.copyNextSampleBuffer());
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
  while (reader.copyNextSampleBuffer()) {
  }
  EXPECT_EQ(reader.status(), ReaderStatus::failed);
  ASSERT_TRUE(reader.error());
  EXPECT_NE(reader.error()->localizedDescription().find("shrank"), std::string::npos)
      << reader.error()->localizedDescription();
}
