/*
 * Tests how an asset is opened and read, using ffprobe, ffmpeg and sox as independent references.
 * The first tests compare an asset's tracks, duration, geometry and edit list with what the tools
 * or known fixtures say. The later ones run an AssetReader through its order of calls: add an
 * output, start, copy buffers until none comes, then look at the status. That last look matters
 * because an empty buffer ends a failed read as well as a complete one.
 */
#include "platform/media/Asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MediaTestSupport.h"
#include "platform/media/AssetReader.h"

using namespace platform::media;
using media_test::fixture;

namespace {

// What ffprobe says of the first video and audio streams and the container.
struct Probe {
  // Near comparisons with NaN fail, so a duration left unset could not pass for a match.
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
    // The counter goes up for each video stream, but its old value is 0 only for the first, which
    // alone fills in the size, rate and rotation.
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
    // ffprobe prints seconds with six decimals, hence the tolerance of one microsecond.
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
    // The sign and full half turns drop out: -90 and 270 both leave 90 and count as quarter turns,
    // while 0 and 180 leave 0.
    bool quarter = std::fmod(std::fabs(expected.rotation), 180.0) == 90.0;
    // Rotating a size can turn a side negative, as when 320 by 240 becomes -240 by 320, so only
    // magnitudes are compared.
    EXPECT_DOUBLE_EQ(std::fabs(shown.width), quarter ? expected.height : expected.width);
    EXPECT_DOUBLE_EQ(std::fabs(shown.height), quarter ? expected.width : expected.height);
  }
}

TEST(Asset, ReadsTheEditList) {
  auto asset = Asset::openFile(fixture("editlist.mp4"));
  auto video = asset->tracksWithMediaType(MediaType::video).at(0);
  ASSERT_FALSE(video.segments.empty());
  // An edit list may open with an empty edit that only delays the track, so the last segment is
  // the one expected to hold media.
  const EditSegment& last = video.segments.back();
  EXPECT_FALSE(last.isEmpty);
  EXPECT_EQ(last.source.start, MediaTime(1, 1));  // the cut kept the key frame before 1 s
  EXPECT_NEAR(last.target.duration.seconds(), 3.0, 0.05);
  // A file that was not cut has at most one segment.
  EXPECT_TRUE(Asset::openFile(fixture("h264.mp4"))
                  ->tracksWithMediaType(MediaType::video)
                  .at(0)
                  .segments.size() <= 1);
}

TEST(Asset, AnUnreadableFileHasNoTracksAndAReason) {
  media_test::TempDir dir;
  // The first path is never created and the second is filled with zeros in its turn, so both a
  // failed open and a failed recognition are covered.
  for (std::string path : {dir / "missing.mp4", dir / "garbage.mp4"}) {
    if (path.ends_with("garbage.mp4"))
      media_test::run("head -c 5000 /dev/zero > " + path);  // no demuxer claims it
    auto asset = Asset::openFile(path);
    EXPECT_TRUE(asset->loadError());
    EXPECT_TRUE(asset->tracks().empty());
    EXPECT_FALSE(asset->duration().isNumeric());
    // Opening the asset only records the error; building a reader on it is what throws.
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
    // Checked before counting, so a reader that gives too many samples stops at the first extra
    // one instead of running on.
    ASSERT_LT(count, j["packets"].size());
    ASSERT_TRUE(s->packet());
    ++count;
  }
  EXPECT_EQ(reader.status(), ReaderStatus::completed);
  EXPECT_EQ(count, j["packets"].size());
  // Asking again after completion must still give nothing.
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
  // Five samples are read first, so that the failure falls in the middle of reading and not at the
  // start.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(reader.copyNextSampleBuffer());
  // Only the first third of the bytes stays, which leaves later samples beyond the new end of the
  // file.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
  while (reader.copyNextSampleBuffer()) {
  }
  EXPECT_EQ(reader.status(), ReaderStatus::failed);
  ASSERT_TRUE(reader.error());
  EXPECT_NE(reader.error()->localizedDescription().find("shrank"), std::string::npos)
      << reader.error()->localizedDescription();
}

// Takes of layouts the resampler has no mix for (none named, or one it refuses), read to mono and
// stereo: every output channel is the mean of the file's channels, as ffmpeg's pan filter makes
// it (to a 16-bit step: it mixes the 16-bit samples as they are). Beyond the resampler's 64
// channels the reader fails, naming the channels.
TEST(AssetReader, AudioOfLayoutsWithoutAMixIsMixedToItsMean) {
  media_test::TempDir dir;
  // Two channel counts without a named layout, the second right at the limit, then a named layout
  // of four channels, and last one channel more than the limit.
  const std::pair<int, std::string> cases[] = {{9, ""}, {64, ""}, {4, "FL+FR+FC+BL"}, {65, ""}};
  for (const auto& [channels, layout] : cases) {
    SCOPED_TRACE(std::to_string(channels) + " " + layout);
    const std::string sox = dir / ("channels-" + std::to_string(channels) + ".wav");
    std::string tones, mean;
    for (int i = 0; i < channels; ++i) {
      // Each channel gets a tone of its own, from 100 Hz for channel 0 up to 2468 Hz for channel
      // 64, so a channel that is dropped or weighted wrongly changes the mix.
      tones += " sine " + std::to_string(100 + 37 * i);
      // Four channels give "c0+c1+c2+c3", the terms of the pan expression below.
      mean += (i ? "+c" : "c") + std::to_string(i);
    }
    // The -D switch turns dithering off, so no random noise enters the samples.
    media_test::run("sox -D -n -r 48000 -b 16 -c " + std::to_string(channels) + " " +
                    media_test::quoted(sox) + " synth 1" + tones + " vol 0.5");
    // sox names no layout; ffmpeg gives the file one.
    const std::string path = layout.empty() ? sox : dir / "named.wav";
    if (!layout.empty()) {
      media_test::run("ffmpeg -nostdin -v error -i " + media_test::quoted(sox) +
                      " -af channelmap=channel_layout=" + layout + " " + media_test::quoted(path));
    }
    std::vector<float> expected;
    if (channels <= 64) {
      // In a pan expression "<" instead of "=" scales the gains to a sum of 1, which makes the
      // plain sum of channels their mean. The output is raw floats, copied as they are into the
      // vector.
      const std::string raw =
          media_test::run("ffmpeg -nostdin -v error -i " + media_test::quoted(path) +
                          " -af 'pan=mono|c0<" + mean + "' -f f32le -");
      expected.resize(raw.size() / sizeof(float));
      std::memcpy(expected.data(), raw.data(), expected.size() * sizeof(float));
    }
    for (int outChannels : {1, 2}) {
      auto asset = Asset::openFile(path);
      AssetReader reader(asset);
      reader.addOutput(asset->tracksWithMediaType(MediaType::audio).at(0),
                       AudioDecodeOutput{0, outChannels});
      ASSERT_TRUE(reader.startReading());
      std::vector<float> samples;
      while (auto s = reader.copyNextSampleBuffer()) {
        samples.insert(samples.end(), s->audioData(), s->audioData() + s->audioSampleCount());
      }
      // The refusal shows up while reading: startReading() has already succeeded by now, and the
      // loop above ended on the failure.
      if (channels > 64) {
        EXPECT_EQ(reader.status(), ReaderStatus::failed);
        ASSERT_TRUE(reader.error());
        EXPECT_EQ(reader.error()->localizedDescription(),
                  "cannot convert the audio of 65 channels (layout \"65 channels\"): no more "
                  "than 64 channels are mixed");
        continue;
      }
      EXPECT_EQ(reader.status(), ReaderStatus::completed);
      // Output samples are interleaved, so stereo has twice as many as the mono reference.
      // Dividing the index maps both sides to one frame: samples 6 and 7 are each compared with
      // expected value 3.
      ASSERT_EQ(samples.size(), expected.size() * outChannels);
      float worst = 0;
      for (size_t i = 0; i < samples.size(); ++i) {
        worst = std::max(worst, std::fabs(samples[i] - expected[i / outChannels]));
      }
      // A 16-bit step is 1/32768, about 0.00003, so the bound allows roughly three steps.
      EXPECT_LT(worst, 1e-4f) << outChannels << " output channels";
    }
  }
}
