/*
 * Reads decoded frames at a chosen size and compares them byte by byte with ffmpeg's, then covers
 * time ranges, refused sizes and the memory layout of YCbCrFrame. The caller owns one frame, and
 * readNextFrame() fills it anew until it returns false, so anything to be kept must be copied out
 * before the next call. Ranges are in milliseconds and include their start but not their end.
 * Planes are full-size luma followed by chroma pairs shared by 2x2 pixels.
 */
#include "halvard/media/VideoFrameReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"

using halvard::media::MediaError;
using halvard::media::VideoFile;
using halvard::media::VideoFrameReader;
using halvard::media::YCbCrFrame;
using media_test::fixture;

namespace {

// Entry f of timesMs belongs to the bytes from f * w * h * 3 / 2 on, for the frame's real width
// and height.
struct Frames {
  std::vector<double> timesMs;
  std::vector<uint8_t> bytes;  // every frame's luma then chroma, one after another
};

Frames readFrames(const std::string& path, double w, double h, double fromMs = 0,
                  double toMs = INFINITY) {
  VideoFrameReader reader(VideoFile::open(path), fromMs, toMs, w, h);
  // Sized from the reader, not from w and h, because the reader may round the size it was asked
  // for.
  YCbCrFrame frame(reader.frameWidth(), reader.frameHeight());
  Frames out;
  while (reader.readNextFrame(frame)) {
    out.timesMs.push_back(frame.timeMs());
    out.bytes.insert(out.bytes.end(), frame.luma().begin(), frame.luma().end());
    out.bytes.insert(out.bytes.end(), frame.chroma().begin(), frame.chroma().end());
  }
  return out;
}

}  // namespace

TEST(VideoFrameReader, FramesMatchFfmpegConvertedTheSameWay) {
  struct Case {
    const char* name;
    int w, h;
  };
  for (const Case& c :
       {Case{"h264.mp4", 160, 120}, Case{"rotated.mp4", 320, 240}, Case{"bframes.mp4", 96, 64},
        Case{"hevc.mp4", 320, 240}, Case{"editlist.mp4", 320, 240}}) {
    SCOPED_TRACE(c.name);
    // -noautorotate keeps the pictures as stored, so the match for rotated.mp4 shows that the
    // reader does not turn them either. Passthrough keeps ffmpeg from repeating or dropping
    // frames, which would shift the comparison.
    auto expected =
        media_test::ffmpegRaw("-noautorotate -i " + media_test::quoted(fixture(c.name)) +
                              " -vf scale=" + std::to_string(c.w) + ":" + std::to_string(c.h) +
                              ":flags=bicubic:out_range=full,format=nv12 -vsync passthrough");
    Frames frames = readFrames(fixture(c.name), c.w, c.h);
    ASSERT_EQ(frames.bytes.size(), expected.size());
    // One luma byte per pixel and half as many chroma bytes: 160x120 gives 19200 + 9600 = 28800.
    const size_t frameBytes = size_t(c.w) * c.h * 3 / 2;
    for (size_t f = 0; f * frameBytes < expected.size(); ++f) {
      int worst = 0;
      for (size_t i = f * frameBytes; i < (f + 1) * frameBytes; ++i) {
        worst = std::max(worst, std::abs(int(frames.bytes[i]) - int(expected[i])));
      }
      // Scaling may round differently, so each byte may be off by one step but no more.
      ASSERT_LE(worst, 1) << "frame " << f;
    }
  }
}

TEST(VideoFrameReader, ARecordingGivesTheFramesOfTheSameMovie) {
  Frames recording = readFrames(fixture("hls/recording.m3u8"), 160, 120);
  Frames movie = readFrames(fixture("hls-source.mp4"), 160, 120);
  // The same pictures; the times are the recording's own (the segmenter shifted the video by
  // the sound's priming), as ffprobe reads them through its own playlist reader.
  EXPECT_TRUE(recording.bytes == movie.bytes);
  auto j = media_test::ffprobe(fixture("hls/recording.m3u8"), "frame=best_effort_timestamp_time",
                               "-select_streams v:0");
  ASSERT_EQ(recording.timesMs.size(), j["frames"].size());
  // Makes sure that the comparison is not passed by two empty lists.
  ASSERT_EQ(recording.timesMs.size(), 180u);
  for (size_t i = 0; i < recording.timesMs.size(); ++i) {
    EXPECT_NEAR(recording.timesMs[i],
                std::stod(j["frames"][i]["best_effort_timestamp_time"].get<std::string>()) * 1000,
                1e-3);
  }
}

TEST(VideoFrameReader, RangesAndTheEnd) {
  // Bounds outside the video are accepted and give all 90 frames.
  Frames all = readFrames(fixture("h264.mp4"), 64, 48, -500, 1e9);
  ASSERT_EQ(all.timesMs.size(), 90u);
  EXPECT_EQ(all.timesMs.front(), 0);
  Frames middle = readFrames(fixture("h264.mp4"), 64, 48, 1000, 2000);
  // At 30 frames a second the range holds frames 30 to 59. The frame at 2000 ms is left out, so
  // the last time is 59 / 30 s = 1966.667 ms.
  ASSERT_EQ(middle.timesMs.size(), 30u);
  EXPECT_NEAR(middle.timesMs.front(), 1000, 1e-6);
  EXPECT_NEAR(middle.timesMs.back(), 1966.667, 1e-3);
  // The frames of a range equal the same frames of a whole pass.
  const size_t frameBytes = 64 * 48 * 3 / 2;
  // Skips the 30 frames before 1000 ms in the whole pass.
  EXPECT_TRUE(
      std::equal(middle.bytes.begin(), middle.bytes.end(), all.bytes.begin() + 30 * frameBytes));

  VideoFrameReader reader(VideoFile::open(fixture("h264.mp4")), 2900, 5000, 64, 48);
  YCbCrFrame frame(64, 48);
  int n = 0;
  while (reader.readNextFrame(frame)) ++n;
  // Frames 87, 88 and 89 start at 2900, 2933.3 and 2966.7 ms; the end at 5000 ms lies past the
  // video.
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(reader.readNextFrame(frame));
  VideoFrameReader cancelled(VideoFile::open(fixture("h264.mp4")), 0, 3000, 64, 48);
  EXPECT_TRUE(cancelled.readNextFrame(frame));
  cancelled.cancel();
  EXPECT_FALSE(cancelled.readNextFrame(frame));
}

TEST(VideoFrameReader, SizesAreRoundedToEvenAndBadOnesRefused) {
  VideoFrameReader reader(VideoFile::open(fixture("h264.mp4")), 0, 100, 641.4, 360.6);
  // Rounding goes down to an even number: 641.4 gives 640, although 642 is nearer.
  EXPECT_EQ(reader.frameWidth(), 640);
  EXPECT_EQ(reader.frameHeight(), 360);
  // Covers values that are not finite, negative, too large or zero, and 1.2, which leaves nothing
  // once rounded down to even. The constructor itself has to throw.
  const std::pair<double, double> bad[] = {{NAN, 100},  {100, INFINITY}, {-64, 48}, {1e9, 48},
                                           {64, 1e300}, {1.2, 48},       {0, 0}};
  for (auto [w, h] : bad) {
    try {
      VideoFrameReader r(VideoFile::open(fixture("h264.mp4")), 0, 100, w, h);
      ADD_FAILURE() << w << " x " << h;
    } catch (const MediaError& e) {
      EXPECT_EQ(e.kind(), MediaError::Kind::unreadable);
      EXPECT_TRUE(e.description().starts_with(fixture("h264.mp4") + " cannot be read: "));
    }
  }
  try {
    VideoFrameReader r(VideoFile::open(fixture("stereo.wav")), 0, 100, 64, 48);
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.kind(), MediaError::Kind::noVideoTrack);
  }
}

TEST(YCbCrFrame, LayoutAndFill) {
  YCbCrFrame black(4, 2);
  EXPECT_EQ(black.luma(), std::vector<uint8_t>(8, 0));
  // 128 is neutral chroma, so with luma 0 a new frame is black.
  EXPECT_EQ(black.chroma(), std::vector<uint8_t>(4, 128));
  EXPECT_EQ(YCbCrFrame(1280, 720).luma().size(), 921600u);
  EXPECT_EQ(YCbCrFrame(1280, 720).chroma().size(), 460800u);
  // Chroma sides are halved and rounded down, so a side of 1 leaves no chroma at all.
  EXPECT_TRUE(YCbCrFrame(1, 9).chroma().empty());
  EXPECT_TRUE(YCbCrFrame(9, 1).chroma().empty());

  YCbCrFrame wide(8, 6);
  for (size_t i = 0; i < wide.chroma().size(); ++i) wide.chroma()[i] = uint8_t(i);
  // chromaAt() takes pixel positions. Pixel (3, 5) lies in chroma row 2, pair 1; a row has 8
  // bytes, so the pair starts at 2 * 8 + 1 * 2 = 18.
  EXPECT_EQ(wide.chromaAt(3, 5), (std::pair<uint8_t, uint8_t>{18, 19}));

  std::vector<std::pair<int, int>> calls;
  YCbCrFrame filled(2, 2, 5.0, [&](int x, int y) {
    calls.emplace_back(x, y);
    return YCbCrFrame::Sample{uint8_t(10 * x + y), 1, 2};
  });
  // The function is called for each pixel, row by row, for the luma, then once per 2x2 block at
  // its top left pixel for the chroma; that is the second (0, 0).
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}}));
  EXPECT_EQ(filled.lumaAt(1, 1), 11);
  EXPECT_EQ(filled.chromaAt(1, 1), (std::pair<uint8_t, uint8_t>{1, 2}));
  EXPECT_EQ(filled.timeMs(), 5.0);
}

TEST(YCbCrFrame, CopyKeepsWhatTheBufferDoesNotCover) {
  platform::media::PixelBuffer small(platform::media::PixelFormat::yuv420BiPlanarFullRange, 4, 2);
  // Fills whole rows by their stride, which may be wider than the 4 pixels.
  std::fill_n(small.baseAddress(0), small.bytesPerRow(0) * 2, 200);
  std::fill_n(small.baseAddress(1), small.bytesPerRow(1), 50);
  YCbCrFrame frame(6, 4);
  frame.copy(small, 33.3);
  EXPECT_EQ(frame.timeMs(), 33.3);
  EXPECT_EQ(frame.lumaAt(3, 1), 200);
  EXPECT_EQ(frame.lumaAt(0, 2), 0);  // rows the buffer lacks keep their content
  EXPECT_EQ(frame.chromaAt(2, 0), (std::pair<uint8_t, uint8_t>{50, 50}));
  // Pixel row 2 falls in chroma row 1, which the buffer of two pixel rows does not have, so the
  // neutral 128 stays.
  EXPECT_EQ(frame.chromaAt(0, 2), (std::pair<uint8_t, uint8_t>{128, 128}));
}
