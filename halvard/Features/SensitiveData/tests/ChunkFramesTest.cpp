// The chunk frame reader over scripted sample sources: skipping, needed frames, event frames,
// the decoding fall-back, failures and frame sizes. The compressed samples are real all-intra
// H.264 pictures, so every scripted mark can be decoded whatever it says.
#include <gtest/gtest.h>

#include <halvard/sensitive_data/ChunkFrames.h>

#include <platform/media/Asset.h>
#include <platform/media/CompressedSampleReader.h>

#include <cstdlib>
#include <filesystem>

#include "ScriptedSampleSource.h"

namespace halvard::sensitive_data {
namespace {

using platform::media::MediaTime;
using platform::media::PixelBuffer;
using platform::media::PixelFormat;
using platform::media::SampleBuffer;
using testing::ScriptedSampleSource;

// The first second of the all-intra page (30 pictures, 640x360), read once.
const std::vector<SampleBuffer>& intraPictures() {
  static const std::vector<SampleBuffer> pictures = [] {
    const std::string path =
        std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/fixtures/scan/text-intra.mp4";
    auto asset = platform::media::Asset::openFile(path);
    platform::media::CompressedSampleReader reader(
        asset, asset->tracksWithMediaType(platform::media::MediaType::video).at(0).streamIndex,
        {MediaTime(0, 1), MediaTime(1, 1)});
    EXPECT_TRUE(reader.startReading());
    std::vector<SampleBuffer> list;
    while (auto s = reader.next()) list.push_back(s->buffer);
    return list;
  }();
  return pictures;
}

struct Mark {
  bool isNotSync = true;
  std::optional<bool> isDependedOn = false;
  int64_t size = 1000;
  bool hasAttachments = true;
};

std::vector<ChunkSample> scripted(const std::vector<Mark>& marks) {
  std::vector<ChunkSample> samples;
  for (size_t i = 0; i < marks.size(); ++i) {
    const SampleBuffer& picture = intraPictures().at(i);
    std::optional<SampleAttachments> attachments;
    if (marks[i].hasAttachments) {
      attachments = SampleAttachments{marks[i].isNotSync, marks[i].isDependedOn};
    }
    samples.push_back({picture, attachments, marks[i].size});
  }
  return samples;
}

// A first sync picture that others depend on, then delta pictures that nobody depends on.
std::vector<Mark> syncThenDeltas(size_t deltas, int64_t size = 1000) {
  std::vector<Mark> marks{{false, true, 20000, true}};
  for (size_t i = 0; i < deltas; ++i) marks.push_back({true, false, size, true});
  return marks;
}

struct Drained {
  std::vector<int64_t> frameMs;
  std::vector<bool> isEvent;
};

Drained drain(ChunkFrames& frames, const std::function<bool(int64_t)>& isNeeded) {
  Drained d;
  while (auto f = frames.next(isNeeded)) {
    EXPECT_EQ(f->image->width(), 640);
    d.frameMs.push_back(f->frameMs);
    d.isEvent.push_back(f->isEvent);
  }
  return d;
}

TEST(FrameMs, IsTheExactCeilingOfTheRationalTime) {
  struct Case {
    MediaTime time;
    int64_t ms;
  };
  for (const Case& c : {Case{MediaTime(1, 10), 100}, Case{MediaTime(1001, 30000), 34},
                        Case{MediaTime(512, 15360), 34}, Case{MediaTime(30, 30), 1000},
                        Case{MediaTime(-1, 30), -33}, Case{MediaTime(0, 1), 0}}) {
    EXPECT_EQ(frameMs(c.time), c.ms) << c.time.debugDescription();
  }
}

// Samples nobody depends on are decoded only when needed; the others are counted as skipped.
TEST(ChunkFrames, DecodesOnlyNeededFramesOfThoseNothingDependsOn) {
  int made = 0;
  ChunkFrames frames(
      [&](bool isDecoded) {
        EXPECT_FALSE(isDecoded);
        ++made;
        return std::make_unique<ScriptedSampleSource>(scripted(syncThenDeltas(29)));
      },
      640, 360, false);
  std::vector<int64_t> asked;
  const Drained d = drain(frames, [&](int64_t ms) {
    asked.push_back(ms);
    return ms >= 500;
  });
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(frames.isDecodedByReader());
  ASSERT_FALSE(d.frameMs.empty());
  EXPECT_EQ(d.frameMs.front(), 0);  // the sync picture, depended on
  for (size_t i = 1; i < d.frameMs.size(); ++i) EXPECT_GE(d.frameMs[i], 500);
  EXPECT_EQ(frames.decodedCount(), int64_t(d.frameMs.size()));
  EXPECT_EQ(frames.decodedCount() + frames.skippedCount(), 30);
  EXPECT_EQ(frames.eventCount(), 0);
  EXPECT_EQ(asked.size(), 29u);  // asked only about the skippable ones, in order
  EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
  EXPECT_FALSE(frames.failure());
}

// A sample without attachments, or whose mark is unknown, is always decoded and never an event.
TEST(ChunkFrames, UnmarkedSamplesAreDecoded) {
  std::vector<Mark> marks = syncThenDeltas(3);
  marks[1].hasAttachments = false;
  marks[2].isDependedOn = std::nullopt;
  ChunkFrames frames([&](bool) { return std::make_unique<ScriptedSampleSource>(scripted(marks)); },
                     640, 360, false);
  const Drained d = drain(frames, [](int64_t) { return false; });
  EXPECT_EQ(d.frameMs, (std::vector<int64_t>{0, 34, 67}));
  EXPECT_EQ(frames.skippedCount(), 1);
}

// A delta frame much larger than the recent ones is decoded and flagged though not needed.
TEST(ChunkFrames, EventFramesAreDecodedAndFlagged) {
  std::vector<Mark> marks = syncThenDeltas(8);  // 8 deltas of 1000 bytes: the median is 1000
  marks.push_back({true, false, 6001, true});   // above 6000: an event
  marks.push_back({true, false, 6000, true});   // not above: skipped
  ChunkFrames frames([&](bool) { return std::make_unique<ScriptedSampleSource>(scripted(marks)); },
                     640, 360, false);
  const Drained d = drain(frames, [](int64_t) { return false; });
  EXPECT_EQ(d.frameMs, (std::vector<int64_t>{0, 300}));
  EXPECT_EQ(d.isEvent, (std::vector<bool>{false, true}));
  EXPECT_EQ(frames.eventCount(), 1);
  EXPECT_EQ(frames.skippedCount(), 9);
}

TEST(ChunkFrames, EventThresholdFollowsTheMedianOfRecentDeltaSizes) {
  struct Case {
    std::vector<int64_t> recent;
    int64_t size;
    bool isEvent;
  };
  const std::vector<int64_t> eight1000(8, 1000), eight4000(8, 4000);
  const std::vector<Case> cases{
      {{1000, 1000, 1000, 1000, 1000, 1000, 1000}, 100000, false},  // fewer than 8: never
      {eight1000, 6001, true},
      {eight1000, 6000, false},
      {eight4000, 12001, true},
      {eight4000, 12000, false},
      // 9 sizes: index 4 of the sorted list (3000); 10 sizes: index 5 (4000).
      {{1000, 1000, 1000, 1000, 3000, 5000, 5000, 5000, 5000}, 9001, true},
      {{1000, 1000, 1000, 1000, 3000, 4000, 5000, 5000, 5000, 5000}, 12000, false},
      {{1000, 1000, 1000, 1000, 3000, 4000, 5000, 5000, 5000, 5000}, 12001, true},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    ChunkFrames frames(
        [](bool) { return std::make_unique<ScriptedSampleSource>(std::vector<ChunkSample>{}); },
        640, 360, false);
    const SampleBuffer& picture = intraPictures().at(1);
    for (int64_t size : cases[n].recent) {
      EXPECT_FALSE(frames.noteSize({picture, SampleAttachments{true, false}, size}));
    }
    EXPECT_EQ(frames.noteSize({picture, SampleAttachments{true, false}, cases[n].size}),
              cases[n].isEvent);
  }
  // Sync frames are never events and leave no size behind.
  ChunkFrames frames(
      [](bool) { return std::make_unique<ScriptedSampleSource>(std::vector<ChunkSample>{}); }, 640,
      360, false);
  const SampleBuffer& picture = intraPictures().at(1);
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(frames.noteSize({picture, SampleAttachments{false, true}, 90000}));
  for (int i = 0; i < 8; ++i)
    EXPECT_FALSE(frames.noteSize({picture, SampleAttachments{true, false}, 100}));
  EXPECT_TRUE(frames.noteSize({picture, SampleAttachments{true, false}, 6001}));
}

std::vector<ChunkSample> decodedPictures(const std::vector<int64_t>& ms, int width = 640,
                                         int height = 360) {
  std::vector<ChunkSample> samples;
  for (int64_t t : ms) {
    auto image =
        std::make_shared<PixelBuffer>(PixelFormat::yuv420BiPlanarVideoRange, width, height);
    samples.push_back(
        {SampleBuffer::image(image, MediaTime(t, 1000), MediaTime(33, 1000)), std::nullopt, 0});
  }
  return samples;
}

// A first sample out of presentation order, or a coding that announces reordering: the reader
// decodes every frame of the range from its start, and nothing is skipped.
TEST(ChunkFrames, ReorderingTakesTheDecodingReader) {
  for (bool declared : {false, true}) {
    SCOPED_TRACE(declared);
    std::vector<ChunkSample> compressed = scripted(syncThenDeltas(5));
    if (!declared) {
      compressed[0].buffer = compressed[0].buffer.withTiming(MediaTime(0, 1), MediaTime(-33, 1000),
                                                             MediaTime(33, 1000));
    }
    std::vector<bool> asked;
    ChunkFrames frames(
        [&](bool isDecoded) -> std::unique_ptr<ChunkSampleSource> {
          asked.push_back(isDecoded);
          if (isDecoded)
            return std::make_unique<ScriptedSampleSource>(decodedPictures({0, 33, 67}));
          return std::make_unique<ScriptedSampleSource>(compressed);
        },
        640, 360, declared);
    const Drained d = drain(frames, [](int64_t) { return false; });
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(d.frameMs, (std::vector<int64_t>{0, 33, 67}));
    EXPECT_EQ(frames.skippedCount(), 0);
    EXPECT_TRUE(frames.isDecodedByReader());
  }
}

TEST(ChunkFrames, FailuresAndWrongSizesEndTheRange) {
  {
    ChunkFrames frames(
        [](bool) {
          return std::make_unique<ScriptedSampleSource>(std::vector<ChunkSample>{},
                                                        std::string("unknown error"));
        },
        640, 360, false);
    EXPECT_FALSE(frames.next([](int64_t) { return true; }));
    EXPECT_EQ(frames.failure(), std::optional<std::string>("unknown error"));
  }
  {
    // A range that delivers nothing ends without failure.
    ChunkFrames frames(
        [](bool) { return std::make_unique<ScriptedSampleSource>(std::vector<ChunkSample>{}); },
        640, 360, false);
    EXPECT_FALSE(frames.next([](int64_t) { return true; }));
    EXPECT_FALSE(frames.failure());
  }
  {
    // Frames of another size than the grid's are a failure, never read past their end.
    ChunkFrames frames(
        [](bool) { return std::make_unique<ScriptedSampleSource>(scripted(syncThenDeltas(2))); },
        1280, 720, false);
    EXPECT_FALSE(frames.next([](int64_t) { return true; }));
    ASSERT_TRUE(frames.failure());
    EXPECT_EQ(*frames.failure(), "a decoded frame of 640x360 in a video of 1280x720");
    EXPECT_EQ(frames.decodedCount(), 0);
  }
}

}  // namespace
}  // namespace halvard::sensitive_data
