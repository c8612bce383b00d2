/*
 * Runs the whole encoder on small synthetic clips and judges the GIF by decoding it again. A
 * painter function makes a clip, a sampler turns its frames into a palette, and the stream encoder
 * writes into memory; giflib and ffmpeg then read the result independently. Frames go in with
 * rising source indices, and finish gets the index at which the last one ends, because a frame's
 * delay follows from the index after it. Further tests pin down exact delays, dropped and split
 * frames, equal output across thread counts, refused arguments and a failing output.
 */
#include "gif_encoder/GifStreamEncoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "GifTestSupport.h"
#include "gif_encoder/GifEncoderError.h"
#include "gif_encoder/GifFileOutput.h"
#include "gif_encoder/GifPaletteSampler.h"
#include "gif_encoder/ParallelLoop.h"

namespace halvard::gif {
namespace {

using Bytes = std::vector<uint8_t>;
using test::DecodedGif;

// rgb24 frames of one size.
struct Clip {
  int width = 0, height = 0;
  double fps = 30;
  std::vector<Bytes> frames;
  // The view points into the clip's own buffer, so the clip must outlive it and its frames must
  // not be resized meanwhile. Rows are packed, hence a stride of three bytes per pixel of width.
  GifFramePixels view(size_t i) const {
    return {frames[i].data(), width, height, static_cast<std::ptrdiff_t>(width) * 3,
            GifFramePixels::Layout::rgb};
  }
};

using Painter = std::function<Rgb(int x, int y, int frame)>;

Clip makeClip(int width, int height, int count, double fps, const Painter& paint) {
  Clip clip{width, height, fps, {}};
  for (int f = 0; f < count; ++f) {
    Bytes frame(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = paint(x, y, f);
        std::copy(c.begin(), c.end(), &frame[(static_cast<size_t>(y) * width + x) * 3]);
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// A page of text-like lines on white, the same in every frame.
Rgb page(int x, int y) {
  if (y < 8) return {45, 45, 48};      // title bar
  if (x < 20) return {243, 243, 243};  // sidebar
  // The remainder of y - 12 makes four text rows and then three blank ones. Rows 8 to 11 give a
  // negative or small remainder and count as text too. At (25, 12) the second term is 211 % 11 =
  // 2, so the pixel is dark; at (26, 12) it is 218 % 11 = 9, so it stays white.
  const bool line = (y - 12) % 7 < 4 && (x * 7 + y * 3) % 11 < 6 && x > 24;
  return line ? Rgb{36, 41, 46} : Rgb{255, 255, 255};
}

std::shared_ptr<const Palette> paletteFor(const Clip& clip, int stride,
                                          ParallelLoop* loop = nullptr) {
  // Each frame of the clip is sampled before the palette is made. The limit is 255 rather than 256
  // because the encoder refuses a full table: the last index is needed for transparency.
  GifPaletteSampler sampler(stride);
  for (size_t i = 0; i < clip.frames.size(); ++i) sampler.add(clip.view(i));
  return sampler.makePalette(255, loop);
}

Bytes encode(const Clip& clip, const std::shared_ptr<const Palette>& palette,
             const GifEncodingSettings& settings, ParallelLoop* loop = nullptr,
             GifEncodingStats* stats = nullptr) {
  test::MemoryOutput output;
  GifStreamEncoder encoder(clip.width, clip.height, clip.fps, palette, settings, true, output,
                           loop);
  for (size_t i = 0; i < clip.frames.size(); ++i)
    encoder.add(clip.view(i), static_cast<int64_t>(i));
  // The end index is the frame count, so the last frame lasts one source period, like the others.
  // The byte count in the statistics is checked here for each clip that the tests encode through
  // this helper.
  const GifEncodingStats s = encoder.finish(static_cast<int64_t>(clip.frames.size()));
  EXPECT_EQ(s.bytes, static_cast<int64_t>(output.bytes.size()));
  if (stats) *stats = s;
  return output.bytes;
}

// Rounds the absolute time of a frame, not its length, so that errors do not add up. At 30 fps
// indices 1, 2 and 3 fall on 3, 7 and 10 centiseconds, which gives delays of 3, 4 and 3.
int64_t roundedCentiseconds(int64_t index, double fps) {
  return std::llround(static_cast<double>(index) * 100.0 / fps);
}

struct SequenceCase {
  // Becomes the suffix of the test's name, so googletest needs it to be unique and made of
  // letters, digits or underscores.
  const char* name;
  int width, height, frames;
  double fps;
  Painter paint;
  float maxError;   // largest OkLab error of any shown pixel
  float meanError;  // largest mean OkLab error of a shown frame
  // An upper bound, since frames that change nothing are dropped and a clip may need fewer GIF
  // frames than it has source frames.
  int maxGifFrames;
};

class GifSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(GifSequenceTest, DecodersAgreeOnFramesDelaysAndColours) {
  const SequenceCase& c = GetParam();
  const Clip clip = makeClip(c.width, c.height, c.frames, c.fps, c.paint);
  const auto palette = paletteFor(clip, 1);
  GifEncodingStats stats;
  const Bytes file = encode(clip, palette, GifEncodingSettings::balanced(), nullptr, &stats);
  EXPECT_LE(stats.writtenFrameCount, c.maxGifFrames);

  // A failed decode ends the test here, because the checks below index into the decoded frames.
  DecodedGif gif;
  ASSERT_TRUE(test::decodeWithGiflib(file, gif));
  EXPECT_EQ(gif.width, c.width);
  // A loop count of 0 means repeat for ever; a file without the extension would leave -1.
  EXPECT_EQ(gif.loopCount, 0);
  ASSERT_EQ(static_cast<int64_t>(gif.frames.size()), stats.writtenFrameCount);
  // GIF stores only delays, so the start of each frame is the sum of the delays before it.
  int64_t total = 0;
  std::vector<int64_t> starts;
  for (const auto& frame : gif.frames) {
    EXPECT_EQ(frame.disposal, 1);  // leave the frame in place
    starts.push_back(total);
    total += frame.delayCentiseconds;
  }
  EXPECT_EQ(total, roundedCentiseconds(c.frames, c.fps));

  // Every source frame against the GIF frame on screen when it is due.
  size_t shown = 0;
  for (int f = 0; f < c.frames; ++f) {
    // The index of the shown frame only moves forward, because due times never fall. A source
    // frame that was dropped is therefore compared with the earlier GIF frame still on screen,
    // which has to be close enough to stand in for it.
    const int64_t due = roundedCentiseconds(f, c.fps);
    while (shown + 1 < starts.size() && starts[shown + 1] <= due) ++shown;
    double sum = 0;
    float worst = 0;
    const Bytes& picture = gif.composited[shown];
    for (size_t p = 0; p < picture.size(); p += 3) {
      const float d = test::oklabDistance(&picture[p], &clip.frames[f][p]);
      worst = std::max(worst, d);
      sum += d;
    }
    EXPECT_LE(worst, c.maxError) << "frame " << f;
    // The picture holds three bytes per pixel, so its size divided by 3 is the pixel count.
    EXPECT_LE(sum / (picture.size() / 3), c.meanError) << "frame " << f;
  }

  // ffmpeg reads the same frames, delays and pictures.
  test::TempDir dir;
  const std::string path = dir.file("out.gif");
  test::writeFile(path, file);
  test::FfmpegGif ff;
  ASSERT_TRUE(test::decodeWithFfmpeg(path, c.width, c.height, ff));
  ASSERT_EQ(ff.durations.size(), gif.frames.size());
  int64_t ffTotal = 0;
  for (int64_t d : ff.durations) ffTotal += d;
  EXPECT_EQ(ffTotal, total);
  ASSERT_EQ(ff.frames.size(), gif.composited.size());
  // The two decoders must agree to the byte, with no tolerance: palette colours are copied, not
  // computed, so a difference would mean that they read the file differently.
  for (size_t i = 0; i < ff.frames.size(); ++i) EXPECT_EQ(ff.frames[i], gif.composited[i]) << i;
}

// The divisors make the ramps reach exactly 255 at the far corner of a 160x100 picture. Blue
// switches between 200 and 40 from one frame to the next, so no pixel keeps its colour.
Rgb gradient(int x, int y, int f) {
  return {static_cast<uint8_t>((x * 255) / 159), static_cast<uint8_t>((y * 255) / 99),
          static_cast<uint8_t>(f % 2 ? 40 : 200)};
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, GifSequenceTest,
    ::testing::Values(
        SequenceCase{"ScrollingStripes", 96, 64, 30, 30,
                     [](int, int y, int f) {
                       static const Rgb colors[] = {
                           {230, 60, 50}, {250, 250, 250}, {30, 90, 200}, {20, 20, 20}};
                       // Bands five rows high that move up two rows per frame. Row 10 is in band 2
                       // at frame 0 and in band (10 + 6) / 5 = 3 at frame 3.
                       return colors[((y + 2 * f) / 5) % 4];
                     },
                     0.151f, 0.02f, 30},
        SequenceCase{"MovingCursorOverStillPage", 128, 80, 40, 15,
                     [](int x, int y, int f) {
                       // The cursor stops at frame 30, so 40 source frames hold 31 different
                       // pictures, which is the frame limit of this case.
                       const int cx = 30 + 2 * std::min(f, 30), cy = 15 + std::min(f, 30);
                       const int dx = x - cx, dy = y - cy;
                       // A triangle ten rows high whose row dy spans dx from 0 to dy; its left,
                       // diagonal and bottom edges are white and the inside is black.
                       if (dx >= 0 && dy >= 0 && dx <= dy && dy < 10) {
                         return dx == 0 || dx == dy || dy == 9 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
                       }
                       return page(x, y);
                     },
                     0.151f, 0.01f, 31},
        SequenceCase{"LongStillStretches", 64, 48, 40, 10,
                     [](int x, int y, int f) {
                       // The box jumps at frames 10 and 30, with its left edge at x = 10, 22 and
                       // then 34; between the jumps the source frames are identical.
                       const int step = f < 10 ? 0 : f < 30 ? 1 : 2;
                       if (x >= 10 + 12 * step && x < 20 + 12 * step && y > 20 && y < 30) {
                         return Rgb{215, 58, 73};
                       }
                       return page(x, y);
                     },
                     // Three changes, and at most two frames that repair lossy pixels.
                     0.151f, 0.01f, 5},
        SequenceCase{"FullScreenChange", 160, 100, 8, 24, gradient, 0.2f, 0.03f, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifStreamEncoderTest, SameBytesWithOneAndEightThreads) {
  const Clip clip = makeClip(160, 90, 6, 30, [](int x, int y, int f) {
    // The shifted x runs past 159, where the cast to a byte wraps: x = 160 gives 256 and so 0.
    // That puts a hard edge into the ramp, and the result is the same in each run.
    const Rgb g = gradient(x + 3 * f, y, 0);
    return (x / 20 + f) % 3 == 0 ? g : page(x, y);
  });
  ParallelLoop one(1), eight(8);
  const auto palette1 = paletteFor(clip, 2, &one);
  const auto palette8 = paletteFor(clip, 2, &eight);
  // Equal palettes are a precondition for the byte comparison, so a difference in sampling stops
  // the test here instead of showing up as a coding difference.
  ASSERT_EQ(palette1->colors(), palette8->colors());
  const Bytes a = encode(clip, palette1, GifEncodingSettings::balanced(), &one);
  const Bytes b = encode(clip, palette8, GifEncodingSettings::balanced(), &eight);
  EXPECT_EQ(a, b);
  EXPECT_EQ(encode(clip, palette8, GifEncodingSettings::high(), &one),
            encode(clip, palette8, GifEncodingSettings::high(), &eight));
}

TEST(GifStreamEncoderTest, ExactCodingShowsEveryFrameExactly) {
  // With no lossy coding and no keep distance, a clip of palette colours comes back exactly,
  // one-row and one-column frames included.
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{128, 80}, Case{37, 1}, Case{1, 23}}) {
    const Clip clip = makeClip(c.width, c.height, 12, 30, [](int x, int y, int f) {
      // The red diagonals move with f, so each frame differs from the one before it. Without that,
      // a frame could be dropped and the frame counts compared below would not match. The page and
      // the red make five colours in all, which fit the palette without merging.
      if ((x + y + f) % 5 == 0) return Rgb{215, 58, 73};
      return f % 4 == 3 ? page(x, y) : page(x + f, y);
    });
    GifEncodingSettings settings = GifEncodingSettings::high();
    // Both distances must be zero: one permits changed indices while coding, the other permits a
    // pixel to keep what is already on screen.
    settings.lossyDistance = 0;
    settings.keepDistance = 0;
    const Bytes file = encode(clip, paletteFor(clip, 1), settings);
    DecodedGif gif;
    ASSERT_TRUE(test::decodeWithGiflib(file, gif));
    ASSERT_EQ(gif.composited.size(), clip.frames.size()) << c.width << "x" << c.height;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      EXPECT_EQ(gif.composited[i], clip.frames[i]) << c.width << "x" << c.height << " frame " << i;
    }
  }
}

// A small 8x6 setup with a palette of black, white and red at indices 0, 1 and 2. The encoder from
// make writes into this object's output, so the fixture has to be declared first and outlive it.
// Buffers passed to frame must hold 8 * 6 * 3 = 144 bytes.
struct Fixture {
  std::shared_ptr<const Palette> palette =
      std::make_shared<const Palette>(std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}, {200, 30, 30}});
  test::MemoryOutput output;
  Bytes white = Bytes(8 * 6 * 3, 255);
  GifFramePixels frame(const Bytes& pixels) const {
    return {pixels.data(), 8, 6, 8 * 3, GifFramePixels::Layout::rgb};
  }
  GifStreamEncoder make(double fps, bool loops = false) {
    // Returned as a temporary, so the encoder is built directly in the caller's variable and no
    // copy or move takes place.
    return GifStreamEncoder(8, 6, fps, palette, GifEncodingSettings::balanced(), loops, output);
  }
  DecodedGif decode() const {
    DecodedGif gif;
    EXPECT_TRUE(test::decodeWithGiflib(output.bytes, gif));
    return gif;
  }
  std::vector<int> delays() const {
    std::vector<int> out;
    for (const auto& f : decode().frames) out.push_back(f.delayCentiseconds);
    return out;
  }
};

TEST(GifStreamEncoderTest, FramesDelaysAndDroppedFrames) {
  {  // Nothing added: header, colour table, loop extension and trailer.
    Fixture f;
    GifStreamEncoder encoder = f.make(30, true);
    const GifEncodingStats stats = encoder.finish(10);
    EXPECT_EQ(stats.writtenFrameCount, 0);
    // 13 bytes of header and screen descriptor, 768 of colour table, 19 of loop extension and 1 of
    // trailer.
    EXPECT_EQ(stats.bytes, 801);
    EXPECT_EQ(f.output.bytes.back(), 0x3B);
  }
  {  // One frame lasting until frame 30 at 30 fps: one second; nothing written until then.
    Fixture f;
    GifStreamEncoder encoder = f.make(30);
    encoder.add(f.frame(f.white), 0);
    // In a GIF the delay stands before the image data, and it is not known until the next changed
    // frame or the end arrives.
    EXPECT_TRUE(f.output.bytes.empty());
    encoder.finish(30);
    EXPECT_EQ(f.delays(), std::vector<int>{100});
  }
  {  // Indices 0, 5, 10 at 10 fps ending at 15; an end not above the last index ends it at +1.
    Fixture f;
    GifStreamEncoder encoder = f.make(10);
    Bytes black(f.white.size(), 0);
    encoder.add(f.frame(f.white), 0);
    encoder.add(f.frame(black), 5);
    encoder.add(f.frame(f.white), 10);
    encoder.finish(15);
    EXPECT_EQ(f.delays(), (std::vector<int>{50, 50, 50}));
    Fixture g;
    GifStreamEncoder early = g.make(10);
    early.add(g.frame(g.white), 0);
    early.add(g.frame(black), 4);
    early.finish(2);
    // The first frame runs from index 0 to 4, 40 centiseconds; the last runs from 4 to 5, since
    // the given end of 2 lies before it.
    EXPECT_EQ(g.delays(), (std::vector<int>{40, 10}));
  }
  {  // 30 fps: cumulative rounding; an unchanged frame is dropped and its time goes before it.
    Fixture f;
    GifStreamEncoder encoder = f.make(30);
    Bytes red = f.white;
    // Pixel (5, 2) becomes the palette's red (200, 30, 30).
    red[(2 * 8 + 5) * 3 + 0] = 200;
    red[(2 * 8 + 5) * 3 + 1] = 30;
    red[(2 * 8 + 5) * 3 + 2] = 30;
    encoder.add(f.frame(f.white), 0);
    encoder.add(f.frame(f.white), 1);  // unchanged: dropped
    encoder.add(f.frame(red), 2);
    encoder.add(f.frame(f.white), 3);
    const GifEncodingStats stats = encoder.finish(4);
    EXPECT_EQ(stats.writtenFrameCount, 3);
    const DecodedGif gif = f.decode();
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.frames[0].delayCentiseconds, 7);  // 0 to 6.67 cs, rounded
    // Indices 3 and 4 fall on 10 and 13.33 centiseconds, so these two delays are 10 - 7 and 13 -
    // 10.
    EXPECT_EQ(gif.frames[1].delayCentiseconds, 3);
    EXPECT_EQ(gif.frames[2].delayCentiseconds, 3);
    // A single changed pixel is coded as a 1x1 image there, opaque.
    const auto& one = gif.frames[1];
    EXPECT_EQ(std::vector<int>({one.left, one.top, one.width, one.height}),
              std::vector<int>({5, 2, 1, 1}));
    EXPECT_FALSE(one.transparent);
    // Index 2 is the red entry of the fixture's palette.
    EXPECT_EQ(one.indices, Bytes{2});
    EXPECT_EQ(gif.frames[0].width, 8);
    EXPECT_FALSE(gif.frames[0].transparent);
  }
}

TEST(GifStreamEncoderTest, LongStillFramesAreSplitRatherThanWrapped) {
  struct Case {
    int64_t secondIndex, endIndex;
    std::vector<int> delays;
  };
  // At 1 fps: 1000 s is spread over two frames, 1500 s over three; the sum stays exact.
  const Case cases[] = {
      {1000, 1001, {50000, 50000, 100}},
      {1500, 1502, {50000, 50000, 50000, 200}},
      {655, 656, {65500, 100}},
      {656, 700, {32800, 32800, 4400}},
  };
  for (const Case& c : cases) {
    Fixture f;
    GifStreamEncoder encoder = f.make(1);
    Bytes black(f.white.size(), 0);
    encoder.add(f.frame(f.white), 0);
    encoder.add(f.frame(black), c.secondIndex);
    const GifEncodingStats stats = encoder.finish(c.endIndex);
    EXPECT_EQ(f.delays(), c.delays) << c.secondIndex;
    EXPECT_EQ(stats.writtenFrameCount, static_cast<int64_t>(c.delays.size()));
    const DecodedGif gif = f.decode();
    // Starts after the first picture and stops before the black one, so just the frames added by
    // splitting are compared.
    for (size_t i = 1; i + 1 < gif.composited.size(); ++i) {
      EXPECT_EQ(gif.composited[i], gif.composited[0]) << "filler frames change nothing";
    }
    test::TempDir dir;
    test::writeFile(dir.file("long.gif"), f.output.bytes);
    test::FfmpegGif ff;
    ASSERT_TRUE(test::decodeWithFfmpeg(dir.file("long.gif"), 8, 6, ff));
    int64_t total = 0;
    for (int64_t d : ff.durations) total += d;
    EXPECT_EQ(total, c.endIndex * 100);
  }
}

TEST(GifStreamEncoderTest, RefusesBadArgumentsBeforeAnyWork) {
  struct Case {
    const char* name;
    int width, height;
    double fps;
    std::vector<Rgb> colors;
    GifEncoderError::Kind kind;
  };
  const std::vector<Rgb> ok{{1, 2, 3}};
  // At 0.0015 fps a single frame lasts 66667 centiseconds, more than a delay can hold. A height of
  // 65536 is one above the 16-bit limit of the screen size.
  const Case cases[] = {
      {"zero rate", 8, 6, 0.0, ok, GifEncoderError::Kind::invalidFrameRate},
      {"negative rate", 8, 6, -30.0, ok, GifEncoderError::Kind::invalidFrameRate},
      {"NaN rate", 8, 6, std::nan(""), ok, GifEncoderError::Kind::invalidFrameRate},
      {"infinite rate", 8, 6, INFINITY, ok, GifEncoderError::Kind::invalidFrameRate},
      {"frames longer than a GIF delay", 8, 6, 0.0015, ok, GifEncoderError::Kind::invalidFrameRate},
      {"a tiny rate", 8, 6, 1e-9, ok, GifEncoderError::Kind::invalidFrameRate},
      {"empty palette", 8, 6, 30.0, {}, GifEncoderError::Kind::invalidPalette},
      {"256 colours", 8, 6, 30.0, std::vector<Rgb>(256), GifEncoderError::Kind::invalidPalette},
      {"zero width", 0, 6, 30.0, ok, GifEncoderError::Kind::invalidSize},
      {"too high", 8, 65536, 30.0, ok, GifEncoderError::Kind::invalidSize},
  };
  for (const Case& c : cases) {
    test::MemoryOutput output;
    try {
      GifStreamEncoder encoder(c.width, c.height, c.fps, std::make_shared<const Palette>(c.colors),
                               GifEncodingSettings::balanced(), true, output);
      // Reached only when the constructor did not throw, so an accepted bad argument fails the
      // test.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const GifEncoderError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
    // Even the header must not have been written, so a refusal leaves the output untouched.
    EXPECT_TRUE(output.bytes.empty()) << c.name;
  }
  // No frame was added to this sampler, so there is no colour to build a palette from.
  GifPaletteSampler sampler(2);
  try {
    sampler.makePalette(255);
    ADD_FAILURE() << "an empty sample made a palette";
  } catch (const GifEncoderError& e) {
    EXPECT_EQ(e.kind(), GifEncoderError::Kind::emptyPaletteSample);
  }
}

TEST(GifStreamEncoderTest, AFailedWriteReachesTheCaller) {
  // Linux's /dev/full opens normally but fails each write with "no space left on device", which
  // gives a real write error without filling a disk.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  GifFileOutput output(fd);
  Fixture f;
  GifStreamEncoder encoder(8, 6, 30, f.palette, GifEncodingSettings::balanced(), true, output);
  // Stands outside the try block: the first frame is held back, so the error is expected from
  // finish.
  encoder.add(f.frame(f.white), 0);
  try {
    encoder.finish(1);
    ADD_FAILURE() << "writing to a full device succeeded";
  } catch (const GifEncoderError& e) {
    EXPECT_EQ(e.kind(), GifEncoderError::Kind::writeFailed);
    EXPECT_NE(std::string(e.what()).find("Writing the GIF failed"), std::string::npos);
  }
  close(fd);
}

}  // namespace
}  // namespace halvard::gif
