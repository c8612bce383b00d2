// The ring's queue, fades, flush and truncation, frame by frame.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include <halvard/audio_playback/AudioRing.h>

namespace halvard::audio_playback {
namespace {

// Writes `count` frames of value 1 (left) and 2 (right).
void writeOnes(AudioRing& ring, int64_t count) {
  // With 1 on the left, what a test reads back there is the ring's gain itself. The 2 on the right
  // shows up swapped channels.
  std::vector<float> left(count, 1.0f), right(count, 2.0f);
  ring.write(left.data(), right.data(), count);
}

struct Read {
  std::vector<float> left, right;
};
Read read(AudioRing& ring, int64_t count, uint64_t host = 0) {
  // The buffers start at -9, a value the ring is not fed, so a frame that read leaves untouched
  // cannot pass for silence.
  Read out{std::vector<float>(count, -9), std::vector<float>(count, -9)};
  ring.read(out.left.data(), out.right.data(), count, host);
  return out;
}

TEST(AudioRing, FadesInAfterAFlushOverTheFirst256FramesWithDenominator257) {
  AudioRing ring(4096);
  ring.flush(0, 1, 1);
  writeOnes(ring, 600);
  const auto out = read(ring, 600);
  for (int64_t i = 0; i < 600; ++i) {
    // Dividing by 257 keeps both ends of the ramp off 0 and 1: frame 0 has 1/257, frame 255 has
    // 256/257, and frame 256 is the first at full level.
    const float g = i < 256 ? float(i + 1) / 257.0f : 1.0f;
    ASSERT_EQ(out.left[i], 1.0f * g) << i;
    ASSERT_EQ(out.right[i], 2.0f * g) << i;
  }
}

TEST(AudioRing, AnUnderrunFadesOutTheLastFramesAndTheNextAudioFadesIn) {
  AudioRing ring(4096);
  writeOnes(ring, 600);
  read(ring, 300);  // past the initial fade-in
  const auto out = read(ring, 512);
  // 300 frames were left: the last 128 fade as 128/129 ... 1/129, then 212 zeros.
  for (int64_t i = 0; i < 512; ++i) {
    float expected = 1.0f;
    if (i >= 300) {
      expected = 0.0f;
    } else if (i >= 172) {
      const int64_t j = i - 172;
      expected = float(128 - j) / 129.0f;
    }
    ASSERT_EQ(out.left[i], expected) << i;
  }
  // The fade-in is set to begin where the audio ran out, at frame 600, so the next frame written
  // comes out at 1/257.
  EXPECT_EQ(ring.fadeInPosition(), 600);
  writeOnes(ring, 10);
  EXPECT_EQ(read(ring, 1).left[0], 1.0f / 257.0f);
}

TEST(AudioRing, ReadingAnEmptyRingGivesSilenceAndRecordsNoCycle) {
  AudioRing ring(1024);
  const auto out = read(ring, 64, 77);
  EXPECT_EQ(out.left, std::vector<float>(64, 0.0f));
  EXPECT_FALSE(ring.takePlayedCycle());
  // Silence given for want of audio does not count as played: the position stays at 0.
  EXPECT_EQ(ring.readPosition(), 0);
  EXPECT_EQ(ring.fadeInPosition(), 0);
}

TEST(AudioRing, AShortReadFadesOutEvenASingleFrame) {
  // m + 1 denominators: one frame left is halved, then silence.
  AudioRing ring(1024);
  writeOnes(ring, 300);
  read(ring, 299);
  const auto out = read(ring, 4);
  EXPECT_EQ(out.left, (std::vector<float>{0.5f, 0, 0, 0}));
}

TEST(AudioRing, AFlushKeepsAtMost256FramesFadedAndDropsTheRest) {
  AudioRing ring(4096);
  writeOnes(ring, 1000);
  read(ring, 300);  // consumes the fade-in
  // Of the 700 frames still queued, 256 stay as a fading tail. The anchor applies to the first
  // frame written after them.
  ring.flush(96000, -1.5, 3);
  EXPECT_EQ(ring.bufferedFrameCount(), 256);
  const auto out = read(ring, 256, 5);
  for (int64_t i = 0; i < 256; ++i) ASSERT_EQ(out.left[i], float(256 - i) / 257.0f) << i;
  // The fading tail lies before the new anchor, with the new generation and rate.
  const auto cycle = ring.takePlayedCycle();
  ASSERT_TRUE(cycle);
  // The tail's first frame lies 256 frames before the anchor. At rate -1.5 that is later on the
  // timeline: 96,000 + 384 = 96,384. By the same rule, 100 frames past the anchor is 95,850.
  EXPECT_EQ(*cycle, (AudioRing::PlayedCycle{3, 96000 + 256 * 1.5, 5, -1.5}));
  EXPECT_EQ(ring.timelineFrameAt(ring.writePosition() + 100), 95850);
}

TEST(AudioRing, AFlushOfAnEmptyRingOnlyMovesTheAnchor) {
  AudioRing ring(1024);
  ring.flush(480, 2, 9);
  EXPECT_EQ(ring.bufferedFrameCount(), 0);
  // Ten frames at rate 2 from the anchor: 480 + 20.
  EXPECT_EQ(ring.timelineFrameAt(10), 500);
}

TEST(AudioRing, RecordsTheLastPlayedCycleWithItsTimelineFrameAndHostTime) {
  AudioRing ring(4096);
  ring.flush(1000, 1, 2);
  writeOnes(ring, 1000);
  read(ring, 100, 11);
  read(ring, 100, 22);
  // Two cycles were read before this call and the later one is what remains. It began 100 frames
  // after the anchor at 1,000.
  EXPECT_EQ(ring.takePlayedCycle(), (AudioRing::PlayedCycle{2, 1100, 22, 1}));
  EXPECT_FALSE(ring.takePlayedCycle());  // taken
}

TEST(AudioRing, WritesBeyondTheFreeSpaceAreDropped) {
  AudioRing ring(100);
  writeOnes(ring, 80);
  writeOnes(ring, 80);
  // The second write had room for 20 of its 80 frames.
  EXPECT_EQ(ring.bufferedFrameCount(), 100);
  EXPECT_EQ(ring.freeFrameCount(), 0);
}

TEST(AudioRing, WhileTheProducerHoldsTheLockAReadIsSilentAndMovesNothing) {
  AudioRing ring(1024);
  writeOnes(ring, 500);
  // The unlock comes after the join below, so a read that waited for the lock would hang the test.
  ring.lock();
  Read out;
  // From another thread, as the render callback would.
  std::thread([&] { out = read(ring, 64); }).join();
  ring.unlock();
  EXPECT_EQ(out.left, std::vector<float>(64, 0.0f));
  EXPECT_EQ(ring.readPosition(), 0);
}

TEST(AudioRing, TruncationKeepsWhatIsAskedAndReturnsTheTail) {
  struct Case {
    int64_t buffered;
    int64_t keptFrames;
    size_t tailFrames;
  };
  // The first case is shorter than the 1,920 frames to keep, so nothing is cut. The second has
  // more beyond the cut than the 256 tail frames asked for, and the third has just 80.
  for (const Case c : {Case{1000, 1000, 0}, Case{5000, 1920, 256}, Case{2000, 1920, 80}}) {
    AudioRing ring(8192);
    ring.flush(48000, 1, 1);
    std::vector<float> left(c.buffered), right(c.buffered);
    // Each sample equals its own index, so the tail's values show that it starts exactly at the
    // cut.
    std::iota(left.begin(), left.end(), 0.0f);
    ring.write(left.data(), right.data(), c.buffered);
    ring.lock();
    const auto cut = ring.truncate(1920, 256);
    ring.unlock();
    EXPECT_EQ(ring.bufferedFrameCount(), c.keptFrames) << c.buffered;
    EXPECT_EQ(cut.timelineFrame, 48000 + c.keptFrames) << c.buffered;
    ASSERT_EQ(cut.tailLeft.size(), c.tailFrames) << c.buffered;
    for (size_t i = 0; i < c.tailFrames; ++i) ASSERT_EQ(cut.tailLeft[i], float(c.keptFrames + i));
  }
}

}  // namespace
}  // namespace halvard::audio_playback
