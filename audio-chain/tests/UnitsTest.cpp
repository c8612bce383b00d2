/*
 * Pins down the value types the audio code computes with: levels, gains, sample rates, the
 * envelope, the pause gate and the error type. The tests concentrate on edges such as silence,
 * NaN, empty input, exact halves and reversed ranges, where a plain formula would give infinity or
 * an undefined result. Error texts are compared word for word, so a change of wording has to be
 * made here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Envelope.h>
#include <audio_chain/PauseGate.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/Units.h>

namespace audio_chain {
namespace {

// Zero has no logarithm, so silence stops at a finite floor: -200 for a level, -400 for a gain.
// Powers use 10 · log10, so 100 is 20 dB; gains use a divisor of 20, so -6 dB is 10^(-0.3), about
// 0.501.
TEST(Units, ConversionsFloorSilenceAndRoundTrip) {
  EXPECT_FLOAT_EQ(Level::fromPower(0).value, -200.0f);
  EXPECT_FLOAT_EQ(Level::fromAmplitude(0).value, -200.0f);
  EXPECT_FLOAT_EQ(Decibel::fromGain(0).value, -400.0f);
  EXPECT_FLOAT_EQ(Decibel::fromPower(100).value, 20.0f);
  EXPECT_NEAR(Gain::fromDecibels(Decibel{-6}).value, 0.501f, 0.001f);
  EXPECT_EQ(Gain::fromDecibels(Decibel{0}).value, 1.0f);
  EXPECT_NEAR(Amplitude::fromLevel(Level::fromAmplitude(0.25f)).value, 0.25f, 1e-6f);
  EXPECT_EQ(Gain::kUnity.value, 1.0f);
}

TEST(Units, LiteralsMakeTheirTypes) {
  using namespace literals;
  // The minus is applied to the finished literal, so negating a Decibel has to give a Decibel
  // again and not a bare number.
  static_assert(std::is_same_v<decltype(-6_dB), Decibel>);
  EXPECT_EQ(-6_dB, Decibel{-6});
  EXPECT_EQ(-23.5_dBFS, Level{-23.5f});
  EXPECT_EQ(1000_Hz, Hertz{1000});
  EXPECT_LT(20_Hz, 20.5_Hz);
}

// The peak is the largest absolute value, so -0.7 counts as 0.7. Starting from zero gives an empty
// span a peak of 0, and a NaN must not displace the samples around it.
TEST(Units, PeakIgnoresNaNAndStartsFromZero) {
  std::vector<float> samples{0.2f, -0.7f, 0.5f};
  EXPECT_FLOAT_EQ(Amplitude::peakOf(samples).value, 0.7f);
  EXPECT_EQ(Amplitude::peakOf({}).value, 0.0f);
  std::vector<float> withNaN{0.1f, std::nanf(""), -0.3f};
  EXPECT_FLOAT_EQ(Amplitude::peakOf(withNaN).value, 0.3f);
}

TEST(Units, ArithmeticAndClamping) {
  EXPECT_EQ((Level{-20} + Decibel{6}).value, -14.0f);
  EXPECT_EQ((Level{-20} - Level{-26}).value, 6.0f);
  EXPECT_EQ((-(Decibel{3}) * 2.0f).value, -6.0f);
  EXPECT_FLOAT_EQ((Amplitude{0.5f} / Amplitude{0.25f}).value, 2.0f);
  ClosedRange<Level> r{Level{-60}, Level{-30}};
  EXPECT_EQ(clamped(Level{-10}, r), Level{-30});
  EXPECT_EQ(clamped(Level{-70}, r), Level{-60});
  // NaN compares false with both bounds, so a plain comparison would let it through; here it must
  // come out as the lower bound.
  EXPECT_EQ(clamped(Level{std::nanf("")}, r), Level{-60});
}

TEST(SampleRateTest, FramesRoundHalvesAwayAndRefuseNonDurations) {
  const SampleRate r = SampleRate::kHz48k;
  EXPECT_EQ(r.frames(0.5), 24000);
  // The duration is exactly one and a half frames, and the half rounds up to 2.
  EXPECT_EQ(r.frames(1.5 / 48000), 2);
  EXPECT_EQ(r.frames(0), 0);
  // 1e300 is finite, but its frame count does not fit in 64 bits, so it is refused like the
  // negative, infinite and NaN durations.
  for (double bad : {-0.001, std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
    try {
      r.frames(bad);
      FAIL() << bad;
    } catch (const AudioChainError& e) {
      EXPECT_EQ(e.code(), AudioChainErrorCode::kNotADuration);
      // NaN is unequal to itself, so for that input only the code is compared and not the payload.
      if (!std::isnan(bad)) {
        EXPECT_EQ(e, AudioChainError::notADuration(bad));
      }
    }
  }
  EXPECT_FALSE(SampleRate::of(0).has_value());
  EXPECT_EQ(SampleRate::of(44100)->value(), 44100u);
  std::ostringstream os;
  os << SampleRate::kHz48k;
  EXPECT_EQ(os.str(), "48000 Hz");
}

// The first step takes its input as it is. After that the coefficient weighs the old value:
// falling, 0.5 · -6 + 0.5 · -12 = -9; rising, 0.9 · -9 + 0.1 · 0 = -8.1.
TEST(EnvelopeTest, StepsWithTheDownAndUpCoefficients) {
  Envelope e{0.5f, 0.9f, std::nullopt};
  EXPECT_FLOAT_EQ(e.step(Decibel{-6}).value, -6.0f);
  EXPECT_FLOAT_EQ(e.step(Decibel{-12}).value, -9.0f);
  EXPECT_FLOAT_EQ(e.step(Decibel{0}).value, -8.1f);
}

TEST(PauseGateTest, PauseLevelsInEitherOrderGiveOneRange) {
  for (auto [a, b] : {std::pair{-30.0f, -60.0f}, std::pair{-60.0f, -30.0f}}) {
    PauseGate g = PauseGate::make(Decibel{12}, Level{a}, Level{b}, 0.2, 0.1, 0.05);
    EXPECT_EQ(g.range, (ClosedRange<Level>{Level{-60}, Level{-30}}));
    EXPECT_EQ(g.shortestSilence, 0.2);
    EXPECT_EQ(g.pauseBelowSpeech, Decibel{12});
  }
}

// The two descriptions differ in their last two fields only, which equality leaves out. The case,
// each payload value and the order of the values still count: (1, 2) is not (2, 1).
TEST(AudioChainErrorTest, EqualityComparesCaseAndPayloadButNotUnitFlags) {
  AudioUnitDescription a{1, 2, 3, 0, 0};
  AudioUnitDescription b{1, 2, 3, 7, 9};
  EXPECT_EQ(AudioChainError::noSuchAudioUnit(a), AudioChainError::noSuchAudioUnit(b));
  EXPECT_FALSE(AudioChainError::noSuchAudioUnit(a) == AudioChainError::audioUnitHasNoParameters(a));
  EXPECT_FALSE(AudioChainError::wrongSampleCount(1, 2) == AudioChainError::wrongSampleCount(2, 1));
  EXPECT_FALSE(AudioChainError::wrongSampleCount(1, 2) == AudioChainError::wrongBinCount(1, 2));
  EXPECT_EQ(AudioChainError::noSuchParameter(5, a), AudioChainError::noSuchParameter(5, b));
  EXPECT_STREQ(AudioChainError::measureHasNoAudio().what(),
               "measureHasNoAudio: the take was measured without a single frame of audio");
  // The text says what is wrong with which values, and where once told; equality ignores it.
  const AudioChainError rate =
      AudioChainError::wrongSampleRate(*SampleRate::of(44100), SampleRate::kHz48k);
  EXPECT_STREQ(rate.what(),
               "wrongSampleRate: audio at 44100 Hz reached a processor that takes 48000 Hz only: "
               "a resample to 48000 Hz must come before it");
  // Each call to in() returns an error with one more place, leaving the original as it was. Places
  // appear in the order they were added, innermost first, in one pair of brackets.
  EXPECT_STREQ(rate.in("processor 2 of the list, leveler").in("rendering /a.wav").what(),
               "wrongSampleRate: audio at 44100 Hz reached a processor that takes 48000 Hz only: "
               "a resample to 48000 Hz must come before it (processor 2 of the list, leveler; "
               "rendering /a.wav)");
  EXPECT_EQ(rate.in("anywhere"), rate);
  EXPECT_STREQ(AudioChainError::noConverter(*SampleRate::of(44100), *SampleRate::of(1)).what(),
               "noConverter: no converter from 44100 Hz to 1 Hz: a resample changes the rate by "
               "a factor of 64 at most");
  // The three codes print as four characters each, high byte first: 0x61756678 reads aufx.
  EXPECT_STREQ(AudioChainError::noSuchAudioUnit({0x61756678, 0x30303031, 0x6c647370, 0, 0}).what(),
               "noSuchAudioUnit: no Audio Unit aufx/0001/ldsp is installed");
  // The number itself is fixed here, so renumbering the cases up to this one fails the test.
  EXPECT_EQ(static_cast<int>(AudioChainErrorCode::kNoSoundLabels), 38);
}

}  // namespace
}  // namespace audio_chain
