/*
 * Exercises PCMBuffer's arithmetic and its exchange with platform audio buffers. The arithmetic
 * cases use small literal samples whose sums and means are exact in float. The platform cases
 * build buffers in chosen formats, convert in both directions, and compare the precise error for
 * layouts, rates and lengths that are refused. Operations that modify a buffer are also checked to
 * leave it as it was when they fail.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/PCMBuffer.h>

namespace audio_chain {
namespace {

const SampleRate k44 = *SampleRate::of(44100);

TEST(PCMBufferTest, JoinSumsInPlaceAndKeepsTheReceiversRate) {
  PCMBuffer a({1, 2}, {3, 4}, SampleRate::kHz48k);
  // The rates differ on purpose: join adds sample by sample without resampling or refusing, and
  // the receiver's 48 kHz stays.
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
  // Covers both refusals above, so the lengths of both channels must be checked before the first
  // sample is added.
  EXPECT_EQ(a, before);
}

TEST(PCMBufferTest, MonoGainAndStereoConstruction) {
  PCMBuffer b({1, 0.5f}, {-1, 0.5f}, SampleRate::kHz48k);
  // Mono is the mean of the channels: (1 + -1) / 2 = 0 and (0.5 + 0.5) / 2 = 0.5.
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

using platform::audio::AudioFormat;
using platform::audio::AudioPCMBuffer;
using platform::audio::CommonFormat;

// Capacity and length are separate so that a test can leave room unused; the format must be one
// that make accepts, since its result is dereferenced unchecked.
AudioPCMBuffer platformBuffer(AudioFormat f, uint32_t capacity, uint32_t length) {
  AudioPCMBuffer b = *AudioPCMBuffer::make(f, capacity);
  b.setFrameLength(length);
  return b;
}

// Returns the error so callers can compare its value, not just its type. Exceptions of other types
// pass through to the test framework.
AudioChainError errorOf(auto&& f) {
  try {
    f();
  } catch (const AudioChainError& e) {
    return e;
  }
  // FAIL returns from the function without a value and cannot be used here, so the failure is
  // recorded and a placeholder error is returned.
  ADD_FAILURE() << "no AudioChainError";
  return AudioChainError::measureHasNoAudio();
}

TEST(PCMBufferPlatform, RoundTripAndChannelCounts) {
  PCMBuffer b({0.1f, 0.2f, 0.3f}, {-1, -2, -3}, k44);
  AudioPCMBuffer p = b.platformBuffer();
  EXPECT_EQ(p.frameLength(), 3u);
  EXPECT_EQ(p.format(), PCMBuffer::format(k44));
  EXPECT_EQ(PCMBuffer::from(p), b);

  // Two of four frames are in use, so the conversion must go by length, not capacity, and the one
  // channel fills both sides.
  AudioPCMBuffer mono = platformBuffer({48000, 1, CommonFormat::kFloat32, false}, 4, 2);
  mono.floatChannelData()[0][0] = 0.5f;
  mono.floatChannelData()[0][1] = -0.5f;
  EXPECT_EQ(PCMBuffer::from(mono), PCMBuffer({0.5f, -0.5f}, SampleRate::kHz48k));

  EXPECT_EQ(errorOf([] {
              PCMBuffer::from(platformBuffer({48000, 3, CommonFormat::kFloat32, false}, 4, 4));
            }),
            AudioChainError::tooManyChannels(3));
  // Interleaved data is refused even for one channel. With five channels the layout error still
  // wins over the channel count error, which fixes the order of the checks.
  for (uint32_t channels : {1u, 2u, 5u}) {
    EXPECT_EQ(
        errorOf([&] {
          PCMBuffer::from(platformBuffer({48000, channels, CommonFormat::kFloat32, true}, 4, 4));
        }),
        AudioChainError::bufferIsNotPlanarFloat());
  }
  EXPECT_EQ(errorOf([] {
              PCMBuffer::from(platformBuffer({48000, 2, CommonFormat::kInt16, false}, 4, 4));
            }),
            AudioChainError::bufferIsNotPlanarFloat());
}

TEST(PCMBufferPlatform, RatesAreTruncatedAndUnholdableRatesRefused) {
  AudioPCMBuffer p = platformBuffer({44100.7, 2, CommonFormat::kFloat32, false}, 1, 1);
  EXPECT_EQ(PCMBuffer::from(p).sampleRate, k44);
  // 0.5 truncates to 0, which is no rate. NaN has to be caught before the conversion, because
  // turning it into an integer is undefined in C++.
  for (double bad : {0.5, 0.0, -3.0, std::nan(""), 1e12}) {
    AudioPCMBuffer q = platformBuffer({bad, 2, CommonFormat::kFloat32, false}, 1, 1);
    EXPECT_EQ(errorOf([&] { PCMBuffer::from(q); }), AudioChainError::bufferHasNoSampleRate())
        << bad;
  }
}

TEST(PCMBufferPlatform, CopyChecksTheTargetAndLeavesItUntouchedOnRefusal) {
  // The length of 7 and the sample of 9 are markers that show whether a refused copy wrote
  // anything.
  AudioPCMBuffer target = platformBuffer(PCMBuffer::format(SampleRate::kHz48k), 1024, 7);
  target.floatChannelData()[0][0] = 9.0f;
  PCMBuffer tooLong(std::vector<float>(1025, 1.0f), SampleRate::kHz48k);
  EXPECT_EQ(errorOf([&] { tooLong.copy(target); }), AudioChainError::blockDoesNotFitABuffer(1025));
  EXPECT_EQ(target.frameLength(), 7u);
  EXPECT_EQ(target.floatChannelData()[0][0], 9.0f);
  PCMBuffer uneven({1, 2}, {1}, SampleRate::kHz48k);
  // The error carries the left channel's length, 2, although the target has ample room: unequal
  // channels are what is refused.
  EXPECT_EQ(errorOf([&] { uneven.copy(target); }), AudioChainError::blockDoesNotFitABuffer(2));
  PCMBuffer fits(std::vector<float>(1000, 0.25f), SampleRate::kHz48k);
  fits.copy(target);
  // A copy that fits sets the length to its own 1000 frames, below the capacity of 1024.
  EXPECT_EQ(target.frameLength(), 1000u);
  EXPECT_EQ(target.floatChannelData()[1][999], 0.25f);
  // Capacity is ample here, so the single channel alone causes the refusal.
  AudioPCMBuffer wrongLayout = platformBuffer({48000, 1, CommonFormat::kFloat32, false}, 2000, 0);
  EXPECT_THROW(fits.copy(wrongLayout), AudioChainError);
  EXPECT_EQ(errorOf([] { PCMBuffer().platformBuffer(); }),
            AudioChainError::blockDoesNotFitABuffer(0));
}

}  // namespace
}  // namespace audio_chain
