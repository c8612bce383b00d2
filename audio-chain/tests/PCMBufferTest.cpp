#include <gtest/gtest.h>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/PCMBuffer.h>

namespace audio_chain {
namespace {

const SampleRate k44 = *SampleRate::of(44100);

TEST(PCMBufferTest, JoinSumsInPlaceAndKeepsTheReceiversRate) {
  PCMBuffer a({1, 2}, {3, 4}, SampleRate::kHz48k);
  a.join(PCMBuffer({0.5f, 0.5f}, {-1, -1}, k44));
  EXPECT_EQ(a, PCMBuffer({1.5f, 2.5f}, {2, 3}, SampleRate::kHz48k));
}

TEST(PCMBufferTest, JoinOfDifferentLengthsFailsAndChangesNothing) {
  PCMBuffer a(std::vector<float>(4, 1.0f), SampleRate::kHz48k);
  const PCMBuffer before = a;
  try {
    a.join(PCMBuffer(std::vector<float>(5, 1.0f), SampleRate::kHz48k));
    FAIL();
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e, AudioChainError::lengthsDiffer(4, 5));
  }
  // Equal left lengths but unequal right lengths are refused too.
  EXPECT_THROW(a.join(PCMBuffer({1, 1, 1, 1}, {1, 1}, SampleRate::kHz48k)), AudioChainError);
  EXPECT_EQ(a, before);
}

TEST(PCMBufferTest, MonoGainAndStereoConstruction) {
  PCMBuffer b({1, 0.5f}, {-1, 0.5f}, SampleRate::kHz48k);
  EXPECT_EQ(b.mono(), (std::vector<float>{0, 0.5f}));
  b *= Gain{2};
  EXPECT_EQ(b.left, (std::vector<float>{2, 1}));
  EXPECT_EQ(b.right, (std::vector<float>{-2, 1}));
  PCMBuffer s({0.25f, 0.5f}, k44);
  EXPECT_EQ(s.left, s.right);
  EXPECT_EQ(s.frames(), 2);
  EXPECT_EQ(s.sampleRate, k44);
  // Channels that break the invariant give a mono of the frames both hold.
  EXPECT_EQ(PCMBuffer({1, 1, 1}, {1}, k44).mono().size(), 1u);
}

}  // namespace
}  // namespace audio_chain
