// Compressed samples of a time range and the decoding session, against ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>

#include "MediaTestSupport.h"
#include "platform/media/CompressedSampleReader.h"
#include "platform/media/DecodingSession.h"

namespace platform::media {
namespace {

using media_test::fixture;

std::vector<CompressedSample> readAll(const std::string& name, MediaTimeRange range) {
  auto asset = Asset::openFile(fixture(name));
  const auto tracks = asset->tracksWithMediaType(MediaType::video);
  EXPECT_FALSE(tracks.empty());
  CompressedSampleReader reader(asset, tracks.at(0).streamIndex, range);
  EXPECT_TRUE(reader.startReading());
  std::vector<CompressedSample> samples;
  while (auto s = reader.next()) samples.push_back(std::move(*s));
  EXPECT_EQ(reader.status(), ReaderStatus::completed);
  return samples;
}

MediaTimeRange range(double fromSeconds, double toSeconds) {
  return {MediaTime::fromSeconds(fromSeconds, 1000),
          MediaTime::fromSeconds(toSeconds - fromSeconds, 1000)};
}

// A range that starts between key frames begins at the key frame before it, and ends with the
// last sample presented before its end; each picture decodes as ffmpeg decodes it.
TEST(CompressedSampleReader, StartsAtTheSyncSampleBeforeTheRangeAndDecodesLikeFfmpeg) {
  const auto samples = readAll("h264.mp4", range(1.5, 2.0));  // key frames every second
  ASSERT_EQ(samples.size(), 30u);
  EXPECT_EQ(samples.front().buffer.presentationTimeStamp(), MediaTime(1, 1));
  EXPECT_FALSE(samples.front().isNotSync);
  for (size_t i = 1; i < samples.size(); ++i) {
    EXPECT_TRUE(samples[i].isNotSync);
    EXPECT_LT(samples[i].buffer.presentationTimeStamp(), MediaTime(2, 1));
    EXPECT_GT(samples[i].totalSize, 0);
    // Without B-frames libx264 makes every picture a reference.
    EXPECT_EQ(samples[i].isDependedOnByOthers, std::optional<bool>(true));
  }
  auto session = DecodingSession::make(samples.front().buffer.formatDescription());
  ASSERT_TRUE(session);
  std::shared_ptr<PixelBuffer> atMiddle;
  for (const CompressedSample& s : samples) {
    ASSERT_TRUE(session->canAccept(*s.buffer.formatDescription()));
    auto image = session->decode(s.buffer);
    ASSERT_TRUE(image) << s.buffer.presentationTimeStamp().debugDescription();
    EXPECT_EQ(image->format(), PixelFormat::yuv420BiPlanarVideoRange);
    if (s.buffer.presentationTimeStamp() == MediaTime(3, 2)) atMiddle = image;
  }
  ASSERT_TRUE(atMiddle);
  const auto expected = media_test::ffmpegRaw(
      "-ss 1.5 -i " + media_test::quoted(fixture("h264.mp4")) + " -frames:v 1 -pix_fmt nv12");
  ASSERT_EQ(expected.size(), size_t(320 * 240 * 3 / 2));
  for (int y = 0; y < 240; ++y) {
    ASSERT_EQ(std::memcmp(atMiddle->baseAddress(0) + y * atMiddle->bytesPerRow(0),
                          expected.data() + y * 320, 320),
              0)
        << "luma row " << y;
  }
}

// The marks of each coding: non-reference pictures are found in H.264 and HEVC streams with
// B-frames; the samples are those ffprobe lists.
TEST(CompressedSampleReader, MarksSamplesNothingDependsOn) {
  struct Case {
    const char* name;
    bool hasNonReference;
    bool reorders;
  };
  for (const Case& c : {Case{"h264.mp4", false, false}, Case{"bframes.mp4", true, true},
                        Case{"hevc.mp4", true, true}}) {
    SCOPED_TRACE(c.name);
    const auto samples = readAll(c.name, range(0, 100));
    const auto probe = media_test::ffprobe(fixture(c.name), "packet=pts", "-select_streams v");
    EXPECT_EQ(samples.size(), probe["packets"].size());
    bool nonReference = false, reorders = false;
    for (const CompressedSample& s : samples) {
      ASSERT_TRUE(s.isDependedOnByOthers.has_value());
      nonReference |= !*s.isDependedOnByOthers;
      reorders |= s.buffer.presentationTimeStamp() != s.buffer.decodeTimeStamp();
      if (!s.isNotSync) {
        EXPECT_TRUE(*s.isDependedOnByOthers);
      }
    }
    EXPECT_EQ(nonReference, c.hasNonReference);
    EXPECT_EQ(reorders, c.reorders);
  }
}

TEST(CompressedSampleReader, AMissingFileFailsToStart) {
  CompressedSampleReader reader(Asset::openFile(fixture("missing.mp4")), 0, range(0, 1));
  EXPECT_FALSE(reader.startReading());
  EXPECT_EQ(reader.status(), ReaderStatus::failed);
  EXPECT_TRUE(reader.error().has_value());
}

}  // namespace
}  // namespace platform::media
