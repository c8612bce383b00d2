/*
 * Checks which formats and sizes are refused and how buffer memory is laid out: planar float has a
 * pointer per channel, interleaved float a single plane, integers no float pointers. Refusals come
 * back as an empty result, not an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <platform/audio/AudioPCMBuffer.h>

namespace platform::audio {
namespace {

TEST(AudioFormatTest, StandardIsPlanarFloatAndRefusesBadRatesOrNoChannels) {
  auto f = AudioFormat::standard(48000, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->commonFormat, CommonFormat::kFloat32);
  EXPECT_FALSE(f->interleaved);
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(AudioFormat::standard(bad, 2)) << bad;
  }
  EXPECT_FALSE(AudioFormat::standard(48000, 0));
}

TEST(AudioPCMBufferTest, PlanesLengthAndCopies) {
  auto b = AudioPCMBuffer::make(*AudioFormat::standard(48000, 2), 1024);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->frameLength(), 0u);
  float* const* planes = b->floatChannelData();
  ASSERT_NE(planes, nullptr);
  // Frame 1023 is the last of the capacity and is written while the length is still 0: storage
  // exists up front, and setFrameLength only marks how much counts.
  planes[0][1023] = 1.0f;
  planes[1][0] = 2.0f;
  EXPECT_TRUE(b->setFrameLength(1024));
  EXPECT_FALSE(b->setFrameLength(1025));
  EXPECT_EQ(b->frameLength(), 1024u);
  AudioPCMBuffer copy = *b;
  // Written after the copy was made; the copy still reading 2.0 shows that it owns its samples.
  planes[1][0] = 3.0f;
  EXPECT_EQ(copy.floatChannelData()[1][0], 2.0f);
  EXPECT_EQ(copy.floatChannelData()[0][1023], 1.0f);
  EXPECT_EQ(copy.frameLength(), 1024u);
}

TEST(AudioPCMBufferTest, InterleavedHasOnePlaneAndIntegersHaveNone) {
  AudioFormat interleaved{44100, 3, CommonFormat::kFloat32, true};
  auto b = AudioPCMBuffer::make(interleaved, 10);
  ASSERT_TRUE(b);
  b->floatChannelData()[0][29] = 1.0f;  // 10 frames × 3 channels in one plane
  AudioFormat ints{44100, 2, CommonFormat::kInt16, false};
  EXPECT_EQ(AudioPCMBuffer::make(ints, 10)->floatChannelData(), nullptr);
  EXPECT_FALSE(AudioPCMBuffer::make(*AudioFormat::standard(48000, 2), 0));
  // 4294967295 frames × 3 channels × 4 bytes is 51539607540 bytes, too many for a 32-bit size.
  EXPECT_FALSE(AudioPCMBuffer::make(*AudioFormat::standard(48000, 3), 0xFFFFFFFFu));
}

}  // namespace
}  // namespace platform::audio
