// The chain's processors on synthetic signals: their settings checks, their arithmetic and the
// stream lengths and alignments they promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/AudioUnitEffect.h>
#include <audio_chain/ClassifySound.h>
#include <audio_chain/Equalizer.h>
#include <audio_chain/Keep.h>
#include <audio_chain/Leveler.h>
#include <audio_chain/Lookahead.h>
#include <audio_chain/Measure.h>
#include <audio_chain/Normalize.h>
#include <audio_chain/Resample.h>
#include <audio_chain/RestoreSibilance.h>
#include <audio_chain/Sibilance.h>
#include <graph/Run.h>

#include "SoxFixture.h"

namespace audio_chain {
namespace {

using namespace literals;
using G = graph::Graph<PCMBuffer>;

// The result of SampleRate::of is dereferenced unchecked, so hz must be a rate it accepts.
SampleRate rate(uint32_t hz) { return *SampleRate::of(hz); }

// Starts at phase zero and gives both channels the same samples; tests that need different
// channels change one afterwards.
PCMBuffer sine(double hz, double amplitude, int64_t frames, SampleRate r = SampleRate::kHz48k) {
  std::vector<float> s(static_cast<size_t>(frames));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / r.value()));
  }
  return PCMBuffer(std::move(s), r);
}

using testing::noise;

// Compares the whole error, code and payload. An error that carries NaN never equals another, so
// those cases check only the type or the code. An exception of another type passes through and
// fails the test.
void expectError(const std::function<void()>& f, const AudioChainError& want) {
  try {
    f();
    ADD_FAILURE() << "no error, wanted " << want;
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e, want) << e;
  }
}

std::vector<PCMBuffer> runAll(G g, const PCMBuffer& input, std::vector<size_t> sizes = {4096}) {
  return graph::run(g, testing::split(input, sizes));
}

// --- Measure ---

TEST(Measure, RefusesSettingsOutsideTheirRanges) {
  // The quietest level must lie from −200 up to, but not including, 0: −200 itself is accepted
  // below, while 0 and −200.5 are refused.
  expectError([] { Measure(SampleRate::kHz48k, 0_dBFS, 0.4); },
              AudioChainError::notAQuietestLevel(0_dBFS));
  expectError([] { Measure(SampleRate::kHz48k, -200.5_dBFS, 0.4); },
              AudioChainError::notAQuietestLevel(-200.5_dBFS));
  EXPECT_THROW(Measure(SampleRate::kHz48k, Level{NAN}, 0.4), AudioChainError);
  // A share runs from 0 up to, but not including, 1.
  expectError([] { Measure(SampleRate::kHz48k, -70_dBFS, 1); }, AudioChainError::notAShare(1));
  expectError([] { Measure(SampleRate::kHz48k, -70_dBFS, -0.1); },
              AudioChainError::notAShare(-0.1));
  // There is one row per decibel from the quietest level up, plus one: 200 + 1 = 201, and for
  // −70.5 the fraction is dropped, giving 70 + 1 = 71.
  EXPECT_EQ(Measure(SampleRate::kHz48k, -200_dBFS, 0).rows().size(), 201u);
  EXPECT_EQ(Measure(SampleRate::kHz48k, -70.5_dBFS, 0.4).rows().size(), 71u);
}

TEST(Measure, ReadsNothingUntilAFrameIsAnalysedAndRefusesOtherRates) {
  Measure m(SampleRate::kHz48k, -70_dBFS, 0.4);
  expectError([&] { m.add(sine(1000, 0.5, 100, rate(44100))); },
              AudioChainError::wrongSampleRate(rate(44100), SampleRate::kHz48k));
  EXPECT_EQ(m.samples(), 0u);
  EXPECT_FALSE(m.channelLevels());
  // One sample short of a 4096-sample analysis frame. The peak and channel levels come straight
  // from the samples and are ready, while the values that need a spectrum stay empty.
  m.add(sine(1000, 0.5, 4095));
  EXPECT_EQ(m.samples(), 4095u);
  EXPECT_NEAR(m.peak().value, 0.5, 1e-4);
  ASSERT_TRUE(m.channelLevels());
  EXPECT_FALSE(m.typicalLoudLevel());
  EXPECT_FALSE(m.bandLevels());
  EXPECT_FALSE(m.highestFrequencyWithContent(60_dB));
  // 4095 + 2049 = 6144 samples, exactly enough for a second frame that starts 2048 samples after
  // the first.
  m.add(sine(1000, 0.5, 2049));
  uint64_t frames = 0;
  for (const LoudnessRow& r : m.rows()) frames += r.frames;
  EXPECT_EQ(frames, 2u);  // at 0 and at 2048
}

TEST(Measure, AFullScaleSineLandsInOneRow) {
  Measure m(SampleRate::kHz48k, -70_dBFS, 0.4);
  m.add(sine(1000, 1.0, 48000));
  for (size_t r = 0; r < m.rows().size(); ++r) {
    // A full-scale sine has a mean square of 0.5, or −3.01 dB. Counted from −70 that is 66.99,
    // which falls in row 66, whose lower edge is −70 + 66 = −4 dB.
    EXPECT_EQ(m.rows()[r].frames > 0, r == 66) << r;
  }
  EXPECT_EQ(*m.typicalLoudLevel(), -4_dBFS);
  auto bands = *m.bandLevels();
  // Band 12 holds 1 kHz and is the band the others are measured against, so it reads 0 and the
  // rest lie far below.
  EXPECT_EQ(bands[12], 0_dB);
  for (size_t b = 0; b < bands.size(); ++b) {
    if (b != 12) {
      EXPECT_LT(bands[b].value, -40) << b;
    }
  }
  const float highest = m.highestFrequencyWithContent(60_dB)->value;
  EXPECT_GE(highest, 1000);
  // One bin is 48000 / 4096, about 11.7 Hz wide. A tone spreads into neighbouring bins, so up to
  // eight of them, about 94 Hz, are tolerated above it.
  EXPECT_LT(highest, 1000 + 8 * 48000.0f / 4096);

  Measure quiet(SampleRate::kHz48k, -70_dBFS, 0.4);
  quiet.add(PCMBuffer(std::vector<float>(10000, 0.0f), SampleRate::kHz48k));
  // Silence lies below the lowest row but is still counted there, so the result is the quietest
  // level and not an empty value.
  EXPECT_EQ(*quiet.typicalLoudLevel(), -70_dBFS);
}

// --- Normalize and Keep ---

TEST(Normalize, ScalesThePeakAndRepairsASilentChannel) {
  Measure m(SampleRate::kHz48k, -70_dBFS, 0.4);
  PCMBuffer take = sine(440, 0.5, 9600);
  for (float& s : take.right) s *= 0.01f;  // 40 dB down
  m.add(take);
  Normalize n(m, -1_dBFS, 30_dB);
  // −1 dBFS is an amplitude of 0.891, and the louder channel peaks at 0.5, so the gain is about
  // 1.78.
  EXPECT_NEAR(n.gain.value, std::pow(10.0f, -1.0f / 20) / 0.5f, 1e-5);
  // The right channel is 40 dB under the left. That exceeds the limit of 30, so left is copied
  // over it; with the limit of 50 used further down, both channels stay as they are.
  EXPECT_EQ(n.fix, Normalize::ChannelFix::copyLeftToRight);
  PCMBuffer b = take;
  n.process(b);
  EXPECT_EQ(b.left, b.right);
  EXPECT_NEAR(Amplitude::peakOf(b.left).value, std::pow(10.0f, -1.0f / 20), 1e-5);
  EXPECT_EQ(Normalize(m, -1_dBFS, 50_dB).fix, Normalize::ChannelFix::keep);

  Measure silent(SampleRate::kHz48k, -70_dBFS, 0.4);
  silent.add(PCMBuffer(std::vector<float>(100, 0.0f), SampleRate::kHz48k));
  // A silent take has a peak of 0, and dividing by it would give an infinite gain, so the gain
  // stays 1. A Measure that was given no samples is a different case and an error.
  EXPECT_EQ(Normalize(silent, -1_dBFS, 30_dB).gain, Gain{1});
  expectError([] { Normalize(Measure(SampleRate::kHz48k, -70_dBFS, 0.4), -1_dBFS, 30_dB); },
              AudioChainError::measureHasNoAudio());
}

TEST(Keep, MergesRangesAndFadesAtTheirEdges) {
  // Ranges may come unsorted and overlapping: 2 to 3 s and 1 to 2.5 s become 1 to 3 s, frames
  // 48000 to 144000. Ranges that merely touch are merged too, as the next line shows.
  EXPECT_EQ(Keep({{2, 3}, {1, 2.5}}, 0).kept(), (std::vector<Keep::FrameRange>{{48000, 144000}}));
  EXPECT_EQ(Keep({{1, 2}, {2, 3}}, 0).kept(), (std::vector<Keep::FrameRange>{{48000, 144000}}));
  expectError([] { Keep({{-0.5, 1}}, 0); }, AudioChainError::notADuration(-0.5));
  expectError([] { Keep({}, -1); }, AudioChainError::notADuration(-1));

  Keep k({{1, 2}}, 0);
  struct Case {
    int64_t frame;
    float gain;
  };
  // The fades lie outside the kept range, so the kept audio itself stays at full gain. They fall
  // by 1/480 per frame: 240 frames past the end gives 0.5, and 480 frames away on either side
  // gives 0.
  for (Case c : {Case{48000, 1}, Case{96000, 1}, Case{47999, 1 - 1.0f / 480}, Case{47520, 0},
                 Case{0, 0}, Case{96240, 0.5f}, Case{96480, 0}}) {
    EXPECT_FLOAT_EQ(k.gainAt(c.frame), c.gain) << c.frame;
  }
  // Resumed 2 s into the take, a range that ended at 1 s keeps nothing.
  Keep late({{0, 1}}, 2);
  PCMBuffer b(std::vector<float>(1000, 1.0f), SampleRate::kHz48k);
  late.process(b);
  EXPECT_EQ(Amplitude::peakOf(b.left).value, 0);
  PCMBuffer at44 = sine(1, 1, 10, rate(44100));
  expectError([&] { late.process(at44); },
              AudioChainError::wrongSampleRate(rate(44100), SampleRate::kHz48k));
  // The position counts frames of the whole take, starting at 2 s × 48000 = 96000. Only the
  // accepted 1000 frames are added; the refused buffer does not move it.
  EXPECT_EQ(late.at(), 96000 + 1000);
}

// --- Resample ---

int64_t framesOf(const std::vector<PCMBuffer>& buffers) {
  int64_t n = 0;
  for (const PCMBuffer& b : buffers) n += b.frames();
  return n;
}

TEST(Resample, GivesTheOwedLengthForAnySplit) {
  struct Case {
    uint32_t from, to;
    int64_t in, out;
  };
  for (Case c : {Case{48000, 44100, 1001, 920}, Case{44100, 48000, 10, 11},
                 Case{44100, 48000, 44100, 48000}, Case{22050, 48000, 12345, 26873}}) {
    for (size_t piece : {size_t{7}, size_t{4096}, size_t{100000}}) {
      PCMBuffer in = noise(c.in, 0.5f, 1);
      // Only the label changes; the samples are noise, so their real rate doesn't matter.
      in.sampleRate = rate(c.from);
      EXPECT_EQ(framesOf(runAll(G::node(Resample(rate(c.from), rate(c.to))), in, {piece})), c.out)
          << c.from << "→" << c.to << " in pieces of " << piece;
    }
  }
}

TEST(Resample, PutsAnImpulseWhereTheRatioSays) {
  for (auto [from, to] :
       {std::pair{48000u, 44100u}, std::pair{44100u, 48000u}, std::pair{16000u, 48000u}}) {
    for (int64_t k : {100, 2000, 9999}) {
      PCMBuffer in(std::vector<float>(12000, 0.0f), rate(from));
      in.left[static_cast<size_t>(k)] = in.right[static_cast<size_t>(k)] = 1.0f;
      PCMBuffer out = testing::concatenate(runAll(G::node(Resample(rate(from), rate(to))), in));
      // Compares magnitudes, so the peak is found whatever its sign among the ripples the filter
      // puts around an impulse.
      const auto peak = std::max_element(out.left.begin(), out.left.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
      });
      const int64_t at = peak - out.left.begin();
      // Frame 2000 at 48 kHz belongs at 2000 × 44100 / 48000 = 1837.5 at 44.1 kHz, rounded to
      // 1838. One frame of tolerance allows for an impulse that falls between two output frames,
      // while a filter delay left in the stream would show at once.
      const int64_t want = static_cast<int64_t>(std::round(static_cast<double>(k) * to / from));
      EXPECT_LE(std::abs(at - want), 1) << from << "→" << to << " k=" << k;
    }
  }
}

TEST(Resample, PassesEqualRatesUntouchedAndRefusesWhatItCannotConvert) {
  // Equal rates need no converter, so buffers are handed on as they are and nothing is left over
  // for flush.
  Resample same(SampleRate::kHz48k, SampleRate::kHz48k);
  PCMBuffer in = noise(999, 1, 2);
  auto out = same.push(in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], in);  // bit for bit
  EXPECT_TRUE(same.flush().empty());
  EXPECT_FALSE(same.hasConverter());

  Resample r(rate(44100), SampleRate::kHz48k);
  // An empty buffer is accepted without making the converter, which waits for the first samples. A
  // flush before that has nothing to give.
  EXPECT_TRUE(r.push(PCMBuffer({}, {}, rate(44100))).empty());
  EXPECT_FALSE(r.hasConverter());
  EXPECT_TRUE(r.flush().empty());
  expectError([&] { r.push(PCMBuffer({1}, rate(22050))); },
              AudioChainError::wrongSampleRate(rate(22050), rate(44100)));

  // A ratio beyond 64 either way is refused before the converter is made.
  for (auto [from, to] :
       {std::pair{1u, 4294967295u}, std::pair{48000u, 700u}, std::pair{1000u, 64001u}}) {
    // Construction succeeds, and the refusal comes with the first samples. 64001 / 1000 is just
    // over the limit, and 48000 / 700, about 68.6, exceeds it in the other direction.
    Resample huge(rate(from), rate(to));
    expectError(
        [&] {
          huge.push(PCMBuffer({0.5f, 0.5f}, rate(from)));
        },
        AudioChainError::noConverter(rate(from), rate(to)));
  }
  // A ratio of exactly 64 is still allowed: 10 frames become 640.
  Resample edge(rate(1000), rate(64000));
  EXPECT_EQ(framesOf(runAll(G::node(edge), PCMBuffer(std::vector<float>(10, 0.1f), rate(1000)))),
            640);
}

// --- Equalizers ---

TEST(Equalizer, RefusesBadSettings) {
  Measure m(SampleRate::kHz48k, -70_dBFS, 0.4);
  // 1000 samples are too few for an analysis frame, so this Measure has no band levels. The bad
  // targets and the bad correction are still reported as such; only valid settings get as far as
  // measureHasNoAudio.
  m.add(sine(1000, 0.5, 1000));
  const std::vector<Decibel> flat(25, 0_dB);
  std::vector<Decibel> short24(24, 0_dB), infinite = flat;
  infinite[3] = Decibel{INFINITY};
  expectError(
      [&] {
        matchEqualizer(m, short24, {-6_dB, 6_dB});
      },
      AudioChainError::notAMatchTarget(short24));
  expectError(
      [&] {
        matchEqualizer(m, infinite, {-6_dB, 6_dB});
      },
      AudioChainError::notAMatchTarget(infinite));
  try {
    matchEqualizer(m, flat, {-6_dB, Decibel{NAN}});
    ADD_FAILURE();
  } catch (const AudioChainError& e) {  // NaN payloads never compare equal
    EXPECT_EQ(e.code(), AudioChainErrorCode::kNotACorrection);
  }
  expectError(
      [&] {
        matchEqualizer(m, flat, {-6_dB, 6_dB});
      },
      AudioChainError::measureHasNoAudio());

  const HertzRange band{4000_Hz, 12000_Hz};
  // Fixes the settings that are not under test, so each call below bends one value and the error
  // can come only from that.
  auto dyn = [&](int64_t frame, HertzRange detector, float ratio, Decibel maxCut, double attack) {
    return dynamicEqualizer(frame, detector, std::nullopt, 0_dB, ratio, maxCut, band, 0.5f, attack,
                            0.1);
  };
  expectError([&] { dyn(1024, band, 2, 6_dB, -1); }, AudioChainError::notADuration(-1));
  expectError([&] { dyn(1024, band, 0.5f, 6_dB, 0); }, AudioChainError::notARatio(0.5f));
  // The largest cut is given as a positive amount, so a negative one is refused.
  expectError([&] { dyn(1024, band, 2, -1_dB, 0); }, AudioChainError::notAMaxCut(-1_dB));
  expectError(
      [&] {
        // 30 kHz lies above 24 kHz, the highest frequency a 48 kHz stream can hold.
        dyn(1024, {4000_Hz, 30000_Hz}, 2, 6_dB, 0);
      },
      AudioChainError::bandOutsideTheSpectrum({4000_Hz, 30000_Hz}));
  expectError([&] { dyn(1002, band, 2, 6_dB, 0); },
              AudioChainError::stftFrameIsNotAPositiveMultipleOfFour(1002));
  // 1000 is a multiple of four, so it passes the check that stops 1002 and is refused by the
  // transform instead.
  expectError([&] { dyn(1000, band, 2, 6_dB, 0); }, AudioChainError::noFFT(1000));
  // A frame the transform takes but that would need gigabytes is refused before any memory.
  expectError([&] { dyn(int64_t{1} << 30, band, 2, 6_dB, 0); },
              AudioChainError::noFFT(int64_t{1} << 30));
  try {
    dyn(1024, {4000_Hz, Hertz{NAN}}, 2, 6_dB, 0);
    ADD_FAILURE();
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e.code(), AudioChainErrorCode::kBandOutsideTheSpectrum);
  }
}

TEST(Equalizer, SmoothsOneBandIntoItsNeighbours) {
  std::vector<float> d(25, 0.0f);
  d[12] = 3;
  std::vector<float> s = smoothedAcrossBands(d);
  // The expected values follow a bell curve one band wide: 3 × 0.399 = 1.197 in the band itself, 3
  // × 0.242 = 0.726 one band away and 3 × 0.054 = 0.162 two away. The total stays close to the
  // original 3.
  EXPECT_NEAR(s[12], 1.197, 0.01);
  EXPECT_NEAR(s[11], 0.726, 0.01);
  EXPECT_NEAR(s[13], 0.726, 0.01);
  EXPECT_NEAR(s[10], 0.162, 0.01);
}

TEST(Equalizer, DynamicCutFollowsTheRatioAndTheLimit) {
  DynamicResponse r;
  r.allowed = 0_dB;
  r.ratio = 4;
  r.maxCut = 20_dB;
  // The detector is 12 dB over the reference with 0 allowed, and a ratio of 4 keeps a quarter of
  // that: 12 × (1 − 1/4) = 9 dB of cut. Below, the limit of 6 caps it, and a ratio of 1 cuts
  // nothing.
  EXPECT_FLOAT_EQ(r.targetCut(-8_dBFS, -20_dBFS).value, -9);
  r.maxCut = 6_dB;
  EXPECT_FLOAT_EQ(r.targetCut(-8_dBFS, -20_dBFS).value, -6);
  r.ratio = 1;
  EXPECT_FLOAT_EQ(r.targetCut(-8_dBFS, -20_dBFS).value, 0);
}

TEST(Equalizer, MatchingTheTakesOwnBalanceReturnsTheTake) {
  PCMBuffer take = noise(48000, 0.3f, 3);
  // The tone goes into the left channel only, so the output check would notice channels that were
  // mixed or swapped.
  for (size_t i = 0; i < take.left.size(); ++i) take.left[i] += 0.2f * std::sin(i * 0.05f);
  Measure m(SampleRate::kHz48k, -70_dBFS, 0.4);
  m.add(take);
  // Target and measurement are the same, so the correction is 0 dB in each band and each bin's
  // gain must be 1.
  auto eq = matchEqualizer(m, *m.bandLevels(), {-12_dB, 12_dB});
  for (Gain g : eq.response().gainsByBin) ASSERT_NEAR(g.value, 1, 1e-5);
  PCMBuffer out = testing::concatenate(runAll(G::node(Lookahead(eq)), take, {1000}));
  ASSERT_EQ(out.frames(), take.frames());
  for (size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_NEAR(out.left[i], take.left[i], 1e-5) << i;
    ASSERT_NEAR(out.right[i], take.right[i], 1e-5) << i;
  }
}

// --- Leveler ---

TEST(Leveler, CountsHopsAndHoldsBelowSpeech) {
  auto make = [](double window, double look, Level floor) {
    return Leveler(-20_dBFS, -20_dBFS, 15_dB, floor, {-12_dB, 12_dB}, window, look, 0.1, 0.1);
  };
  // Lengths are counted in hops of 480 frames, 10 ms: half of 0.4 s is 20 hops, and half of 0.415
  // s is 20.75, rounded to 21.
  EXPECT_EQ(make(0.4, 0.1, -50_dBFS).halfWindow(), 20);
  EXPECT_EQ(make(0.415, 0.1, -50_dBFS).halfWindow(), 21);
  EXPECT_EQ(make(0.4, 0.1, -50_dBFS).look(), 10);
  // 5280 frames are 11 hops, one more than the 10 hops of look.
  EXPECT_EQ(make(0.4, 0.1, -50_dBFS).lookahead(), 5280);
  // The level below which the gain is held is the higher of speech minus the hold distance and the
  // floor: −20 − 15 = −35 beats −50, but a floor of −30 beats −35.
  EXPECT_EQ(make(0.4, 0.1, -50_dBFS).holdBelow(), -35_dBFS);
  EXPECT_EQ(make(0.4, 0.1, -30_dBFS).holdBelow(), -30_dBFS);
  expectError(
      [] {
        Leveler(-20_dBFS, -20_dBFS, 15_dB, -50_dBFS, {-12_dB, 12_dB}, 0.4, 0.1, -0.1, 0.1);
      },
      AudioChainError::notADuration(-0.1));
  EXPECT_THROW(Leveler(-20_dBFS, Level{NAN}, 15_dB, -50_dBFS, {-12_dB, 12_dB}, 0.4, 0.1, 0.1, 0.1),
               AudioChainError);
  expectError(
      [] {
        Leveler(-20_dBFS, -20_dBFS, 15_dB, -50_dBFS, {-12_dB, Decibel{INFINITY}}, 0.4, 0.1, 0.1,
                0.1);
      },
      AudioChainError::notADifference(Decibel{INFINITY}));
  expectError(
      [] {
        Leveler(-20_dBFS, -20_dBFS, 15_dB, -50_dBFS, {-12_dB, 12_dB}, -1, 0.1, 0.1, 0.1);
      },
      AudioChainError::notADuration(-1));
}

TEST(Leveler, BringsASteadyToneToTheTargetWithinItsRange) {
  // A 1 kHz tone at −30 dB (mean square of both channels), target −20 dB.
  const PCMBuffer tone = sine(1000, std::sqrt(2.0) * std::pow(10.0, -1.5), 48000 * 4);
  struct Case {
    float upper;
    float wantGainDb;
  };
  // The tone needs 10 dB to get from −30 to −20. An upper limit of 12 allows all of it, and a
  // limit of 6 stops the gain there.
  for (Case c : {Case{12, 10}, Case{6, 6}}) {
    Leveler l(-30_dBFS, -20_dBFS, 20_dB, -60_dBFS, {-12_dB, Decibel{c.upper}}, 0.4, 0.1, 0.05, 0.2);
    PCMBuffer out = testing::concatenate(runAll(G::node(Lookahead(l)), tone, {777}));
    ASSERT_EQ(out.frames(), tone.frames());
    // Compares half a second from 3.0 to 3.5 s, when the gain has settled and the end of the
    // stream is still some way off. The ratio of peaks is the gain, since the tone is steady.
    const size_t from = out.left.size() - 48000, to = out.left.size() - 24000;
    const float ratio = Amplitude::peakOf(std::span(out.left).subspan(from, to - from)).value /
                        Amplitude::peakOf(std::span(tone.left).subspan(from, to - from)).value;
    EXPECT_NEAR(20 * std::log10(ratio), c.wantGainDb, 0.05) << c.upper;
  }
  // Silence holds unity gain, and so does a look-ahead of no hops.
  PCMBuffer quiet = noise(24000, 1e-6f, 4);
  // Noise of amplitude 1e-6 is around −120 dB, far below the hold level of −30 − 20 = −50. The
  // gain never leaves 1, so the output can be compared exactly.
  Leveler hold(-30_dBFS, -20_dBFS, 20_dB, -60_dBFS, {-12_dB, 12_dB}, 0.4, 0.1, 0.05, 0.2);
  EXPECT_EQ(testing::concatenate(runAll(G::node(Lookahead(hold)), quiet)), quiet);
  Leveler blind(-30_dBFS, -20_dBFS, 20_dB, -60_dBFS, {-12_dB, 12_dB}, 0.4, 0, 0.05, 0.2);
  EXPECT_EQ(testing::concatenate(runAll(G::node(Lookahead(blind)), tone)), tone);
}

// --- Sibilance detection ---

TEST(Sibilance, SortedLevelsAndBandChecks) {
  SortedLevels s;
  // Eight values go in and seven stay: NaN has no place in a sorted list and would break later
  // searches, so it is dropped.
  for (float v : {3.0f, 1.0f, 2.0f, 2.0f, NAN, 5.0f, 4.0f, 0.0f}) s.insert(Level{v});
  ASSERT_EQ(s.levels.size(), 7u);
  EXPECT_EQ(*s.levelAtShare(0.5), 2_dBFS);  // index 3 of 0 1 2 2 3 4 5
  EXPECT_EQ(*s.levelAtShare(0), 0_dBFS);
  // Removes a single entry. The level was inserted twice, so one must remain, as equal levels each
  // count toward a share.
  s.removeOne(2_dBFS);
  EXPECT_EQ(std::count(s.levels.begin(), s.levels.end(), 2_dBFS), 1);
  EXPECT_FALSE(SortedLevels{}.levelAtShare(0.5));

  const HertzRange d{4000_Hz, 12000_Hz}, r{200_Hz, 4000_Hz};
  auto make = [&](HertzRange detector, double share, double floorWindow) {
    return Sibilance(SampleRate::kHz48k, detector, r, d, 10_dB, 6_dB, floorWindow, share,
                     {0.03, 0.3});
  };
  expectError([&] { make(d, 1, 1); }, AudioChainError::notAShare(1));
  expectError(
      [&] {
        make({4000_Hz, 30000_Hz}, 0.5, 1);
      },
      AudioChainError::bandOutsideTheSpectrum({4000_Hz, 30000_Hz}));
  expectError(
      [&] {
        // This band is valid but so narrow that it falls between two analysis frequencies, which
        // is a different error from lying outside the spectrum.
        make({8001_Hz, 8010_Hz}, 0.5, 1);
      },
      AudioChainError::bandHoldsNoFrequency({8001_Hz, 8010_Hz}));
  expectError([&] { make(d, 0.5, -1); }, AudioChainError::notADuration(-1));
  EXPECT_EQ(Bands(d, r, d).steps.size(), 8u);

  // Too short for one frame: no hops and no esses.
  Sibilance shortTake = make(d, 0.5, 1);
  shortTake.add(noise(1919, 0.5f, 5));
  EXPECT_TRUE(shortTake.finish().empty());
}

TEST(Sibilance, FindsAHissBurstBetweenTonesAtEitherRate) {
  // The same burst is built at both rates with positions in fractions of a second, so the hop
  // numbers found must agree at 48 and 44.1 kHz.
  for (uint32_t hz : {48000u, 44100u}) {
    // 0.5 s of a 300 Hz tone, 0.1 s of hiss (30 partials from 5 to 10.8 kHz), 0.5 s of tone.
    PCMBuffer take = sine(300, 0.3, hz * 11 / 10, rate(hz));
    // A fixed seed makes the phases the same on each run. Spread phases also keep the 30 partials
    // from lining up into one sharp peak, so the sum resembles hiss.
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    std::vector<double> phases(30);
    for (double& p : phases) p = phase(rng);
    for (uint32_t i = hz / 2; i < hz * 6 / 10; ++i) {
      double x = 0;
      for (size_t k = 0; k < phases.size(); ++k) {
        x += 0.02 * std::sin(2 * std::numbers::pi * (5000.0 + 200.0 * k) * i / hz + phases[k]);
      }
      take.left[i] = take.right[i] = static_cast<float>(x);
    }
    Sibilance s(rate(hz), {4000_Hz, 12000_Hz}, {200_Hz, 4000_Hz}, {4000_Hz, 12000_Hz}, 10_dB, 6_dB,
                0.5, 0.5, {0.03, 0.3});
    for (const PCMBuffer& b : testing::split(take, {1000})) s.add(b);
    auto esses = s.finish();
    ASSERT_FALSE(esses.empty()) << hz;
    // Keys are hop numbers of 10 ms, so the burst from 0.5 to 0.6 s covers hops 50 to 59. The
    // bounds leave room for analysis frames that only partly overlap it.
    EXPECT_GE(esses.begin()->first, 45) << hz;
    EXPECT_LE(esses.rbegin()->first, 60) << hz;
    EXPECT_GE(esses.size(), 6u) << hz;
    if (hz != 48000) continue;
    // One run of n hops: kept when n is either bound of the allowed length, dropped whole when
    // it is one hop longer than the upper bound.
    const double n = static_cast<double>(esses.size());
    // The length cases that follow hold only if the esses form one unbroken run, so this requires
    // last − first + 1 to equal their count.
    ASSERT_EQ(esses.rbegin()->first - esses.begin()->first + 1, esses.size());
    for (auto [length, kept] :
         {std::pair{std::pair{n / 100, 0.5}, true}, std::pair{std::pair{0.0, n / 100}, true},
          std::pair{std::pair{0.0, (n - 1) / 100}, false}}) {
      Sibilance bounded(rate(hz), {4000_Hz, 12000_Hz}, {200_Hz, 4000_Hz}, {4000_Hz, 12000_Hz},
                        10_dB, 6_dB, 0.5, 0.5, length);
      bounded.add(take);
      EXPECT_EQ(bounded.finish().size(), kept ? esses.size() : 0u)
          << length.first << " " << length.second;
    }
  }
}

// --- Sibilance restoration ---

Sibilance hissDetector() {
  return Sibilance(SampleRate::kHz48k, {4000_Hz, 12000_Hz}, {200_Hz, 4000_Hz}, {4000_Hz, 12000_Hz},
                   10_dB, 6_dB, 0.5, 0.5, {0.03, 0.3});
}

// A tone with a 0.1 s burst of partials between 5 and 10.8 kHz in its place from 0.5 s.
PCMBuffer toneWithHiss(double hissAmplitude) {
  // The burst replaces the tone instead of being added to it, so an amplitude of 0 leaves plain
  // silence from 0.5 to 0.6 s. The phase k, in radians, spreads the partials without a random
  // generator.
  PCMBuffer take = sine(300, 0.3, 48000 * 11 / 10);
  for (int64_t i = 24000; i < 28800; ++i) {
    double x = 0;
    for (int k = 0; k < 30; ++k) {
      x += hissAmplitude * std::sin(2 * std::numbers::pi * (5000.0 + 200.0 * k) * i / 48000 + k);
    }
    take.left[static_cast<size_t>(i)] = static_cast<float>(x);
    take.right[static_cast<size_t>(i)] = static_cast<float>(x);
  }
  return take;
}

TEST(RestoreSibilance, PlacesTheStreamOnTheTakesHopsAndRefillsDeterministically) {
  // Builds a fresh restorer for each call, since the detector is moved into it and running it
  // changes its state. The detector hears the recorded take first; the processed stream arrives
  // later through the graph.
  auto restorer = [](double nearSpeech, double fade, double start, const PCMBuffer& recorded) {
    Sibilance detector = hissDetector();
    detector.add(recorded);
    return RestoreSibilance(std::move(detector), 0_dB, -20_dBFS, nearSpeech, 30_dB, 6_dB, fade,
                            start);
  };
  const PCMBuffer recorded = toneWithHiss(0.02);
  // The stream begins three hops before the hop its start falls on. 0.125 s is hop 12.5, taken up
  // to 13, and 13 − 3 = 10; a start of 0 gives −3.
  EXPECT_EQ(restorer(0.2, 0.02, 0.125, recorded).next(), 10);
  EXPECT_EQ(restorer(0.2, 0.02, 0, recorded).next(), -3);
  // With no near-speech time and no fade, 1440 frames remain, three hops. The next line adds 0.2 +
  // 0.02 s, which is 22 hops of 480 frames.
  EXPECT_EQ(restorer(0, 0, 0, recorded).lookahead(), 1440);
  EXPECT_EQ(restorer(0.2, 0.02, 0, recorded).lookahead(), 1440 + 480 * 22);
  expectError([&] { restorer(-1, 0, 0, recorded); }, AudioChainError::notADuration(-1));
  ASSERT_FALSE(restorer(0.2, 0.02, 0, recorded).esses().empty());

  // The processed stream lost the hiss: it comes back in its band, the same each time.
  const PCMBuffer processed = toneWithHiss(0.0);
  // Fresh restorers and different piece sizes must give identical output, so the fill depends
  // neither on the split nor on an earlier run.
  PCMBuffer a = testing::concatenate(
      runAll(G::node(Lookahead(restorer(0.2, 0.02, 0, recorded))), processed, {1000}));
  PCMBuffer b = testing::concatenate(
      runAll(G::node(Lookahead(restorer(0.2, 0.02, 0, recorded))), processed, {4096}));
  ASSERT_EQ(a.frames(), processed.frames());
  EXPECT_EQ(a, b);
  auto energy = [](const PCMBuffer& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += x.left[i] * x.left[i];
    return e;
  };
  // The burst occupies frames 24000 to 28800. The restored energy is compared with the lost energy
  // as a ratio within 3 dB, because the fill need not match the recorded waveform sample for
  // sample.
  const double lost = energy(recorded, 24000, 28800) - energy(processed, 24000, 28800);
  const double refilled = energy(a, 24000, 28800) - energy(processed, 24000, 28800);
  EXPECT_NEAR(10 * std::log10(refilled / lost), 0, 3);
  // Far from the ess nothing changes.
  for (size_t i = 0; i < 20000; ++i) ASSERT_NEAR(a.left[i], processed.left[i], 1e-5) << i;
}

// --- Sound classification ---

ClassifySound::Window window(double from, double speech, double voice = 0) {
  return {{from, from + 1}, speech, voice};
}

TEST(ClassifySound, TurnsWindowsIntoKeptRanges) {
  using Ranges = std::vector<SecondsRange>;
  ClassifySound plain({"speech"}, 0.5, std::nullopt, 0.5);
  // Windows are one second long, so 0 to 1 and 0.5 to 1.5 overlap and join into 0 to 1.5.
  EXPECT_EQ(plain.kept({window(0, 0.9), window(0.5, 0.9)}, 5), (Ranges{{0, 1.5}}));
  // A gap of exactly shortestCut is cut, a shorter one bridged.
  EXPECT_EQ(plain.kept({window(1, 0.9), window(2.5, 0.9)}, 5), (Ranges{{1, 2}, {2.5, 3.5}}));
  // The gap from 2 to 2.4 s is shorter than 0.5 s, so cutting it is not worth it and the range
  // runs through.
  EXPECT_EQ(plain.kept({window(1, 0.9), window(2.4, 0.9)}, 5), (Ranges{{1, 3.4}}));
  // The rule also holds at the start of the take: 0.3 s before the first window is too short to
  // cut, so the range begins at 0.
  EXPECT_EQ(plain.kept({window(0.3, 0.9)}, 5), (Ranges{{0, 1.3}}));
  // The window runs to 10.5 s but the take ends at 10.2, so the range is clipped there.
  EXPECT_EQ(plain.kept({window(9.5, 0.9)}, 10.2), (Ranges{{9.5, 10.2}}));
  ClassifySound noCut({"speech"}, 0.5, std::nullopt, 0);
  // With a shortest cut of 0, even an empty gap counts as a cut, so ranges that touch stay
  // separate.
  EXPECT_EQ(noCut.kept({window(1, 0.9), window(2, 0.9)}, 5), (Ranges{{1, 2}, {2, 3}}));

  ClassifySound near({"speech"}, 0.5, ClassifySound::NearSpeech({"steady_sound"}, 0.5, 1), 0);
  // A near-speech window counts only within 1 s of a speech window. Starting at 3, it is 2 s from
  // the speech that ends at 1 and is dropped; starting at 1.8, on the next line, it is 0.8 s away
  // and kept.
  EXPECT_EQ(near.kept({window(0, 0.9), window(3, 0, 0.9)}, 10), (Ranges{{0, 1}}));
  EXPECT_EQ(near.kept({window(0, 0.9), window(1.8, 0, 0.9)}, 10), (Ranges{{0, 1}, {1.8, 2.8}}));
  // A near-speech window that reaches the speech confidence is a speech window.
  EXPECT_EQ(near.kept({window(5, 0.6, 0.9)}, 10), (Ranges{{5, 6}}));

  expectError([] { ClassifySound({}, 0.5, std::nullopt, 0); }, AudioChainError::noSoundLabels());
  expectError([] { ClassifySound({"speech"}, 1.5, std::nullopt, 0); },
              AudioChainError::notAConfidence(1.5));
  expectError([] { ClassifySound({"speech"}, 0.5, std::nullopt, -1); },
              AudioChainError::notADuration(-1));
  expectError([] { ClassifySound::NearSpeech({"speech"}, 0.5, -1); },
              AudioChainError::notADuration(-1));
}

TEST(ClassifySound, ChecksLabelsAndRatesOnTheFirstBuffer) {
  ClassifySound none({"speech"}, 0.5, std::nullopt, 0);
  // An empty buffer says nothing about the sound, so it is accepted and no range results.
  none.add(PCMBuffer({}, {}, SampleRate::kHz48k));
  EXPECT_TRUE(none.kept().empty());

  ClassifySound unknown({"speech", "laughter"}, 0.5, ClassifySound::NearSpeech({"humming"}, 0.5, 1),
                        0);
  // Labels are checked when audio arrives, not on construction. Unknown ones from the speech list
  // and the near-speech list are reported together, so one error names them all.
  expectError([&] { unknown.add(noise(480, 0.1f, 7)); },
              AudioChainError::unknownSoundLabels({"laughter", "humming"}));

  ClassifySound c({"speech"}, 0.5, std::nullopt, 0);
  // The first buffer sets the rate, and later ones must keep to it.
  c.add(noise(480, 0.1f, 8));
  PCMBuffer other = noise(480, 0.1f, 9);
  other.sampleRate = rate(44100);
  expectError([&] { c.add(other); },
              AudioChainError::wrongSampleRate(rate(44100), SampleRate::kHz48k));
}

// --- Effect units ---

TEST(AudioUnitEffect, PacksFourCharacterCodes) {
  // The first character takes the highest byte: 'a' is 0x61, 'u' 0x75, 'f' 0x66 and 'x' 0x78.
  EXPECT_EQ(fourCharacterCode("aufx"), 0x61756678u);
  // The last case is four bytes long but ends in a two-byte character, so counting bytes alone
  // would let it through.
  for (std::string bad : {"auf", "aufxx", "au\xc3\xa9"}) {
    expectError([&] { fourCharacterCode(bad); }, AudioChainError::notAFourCharacterCode(bad));
  }
  // The form of the codes is checked on construction, before anything is looked up.
  expectError([] { AudioUnitEffect("aufx", "19140", "ldsp", {}); },
              AudioChainError::notAFourCharacterCode("19140"));
}

PCMBuffer throughUnits(G g, const PCMBuffer& in, std::vector<size_t> sizes = {4096}) {
  return testing::concatenate(runAll(std::move(g), in, std::move(sizes)));
}

G unit(std::string subtype, std::vector<std::pair<uint64_t, float>> parameters) {
  return G::node(AudioUnitEffect("aufx", subtype, "ldsp", std::move(parameters)));
}

TEST(AudioUnitEffect, RunsLadspaPluginsAndKeepsTheStreamsTiming) {
  const PCMBuffer in = noise(10000, 0.5f, 10);

  // The stereo amplifier scales exactly and adds no latency.
  PCMBuffer twice = throughUnits(unit("1049", {{0, 2.0f}}), in);
  ASSERT_EQ(twice.frames(), in.frames());
  for (size_t i = 0; i < in.left.size(); ++i) ASSERT_EQ(twice.left[i], 2.0f * in.left[i]);

  // "Artificial latency" reports 5 ms it does not apply: the output leads by 240 frames.
  PCMBuffer lead = throughUnits(unit("1914", {{0, 5.0f}}), in, {100, 333});
  ASSERT_EQ(lead.frames(), in.frames());
  for (size_t i = 0; i + 240 < in.left.size(); ++i) ASSERT_EQ(lead.left[i], in.left[i + 240]) << i;
  // Making up for the reported 5 ms drops the first 240 output frames, and zeros fill the same
  // number at the end, so the length stays 10000.
  for (size_t i = in.left.size() - 240; i < in.left.size(); ++i) ASSERT_EQ(lead.left[i], 0);

  // The look-ahead limiter delays by what it reports: below its limit, output lines up.
  PCMBuffer limited = throughUnits(unit("1913", {}), sine(440, 0.25, 10000));
  const PCMBuffer reference = sine(440, 0.25, 10000);
  ASSERT_EQ(limited.frames(), reference.frames());
  // The comparison begins at frame 2000, leaving out the limiter's start. The tone peaks at 0.25,
  // low enough to pass with its level unchanged.
  for (size_t i = 2000; i < reference.left.size(); ++i) {
    ASSERT_NEAR(limited.left[i], reference.left[i], 1e-3) << i;
  }

  // Two neighbours fuse into one engine whose latency is both units' sum.
  PCMBuffer both =
      throughUnits(graph::Series(unit("1914", {{0, 5.0f}}), unit("1914", {{0, 2.5f}})), in);
  ASSERT_EQ(both.frames(), in.frames());
  // 5 + 2.5 = 7.5 ms, or 360 frames at 48 kHz.
  EXPECT_EQ(both.left[0], in.left[360]);

  // Shorter than the latency: push returns nothing, flush all of it.
  AudioUnitEffect shortStream("aufx", "1914", "ldsp", {{0, 256.0f / 48}});
  // 256 / 48 ms is 256 frames, more than the 100 pushed, so the reported latency swallows the
  // whole push. The stream still owes 100 frames, which flush delivers.
  EXPECT_TRUE(shortStream.push(noise(100, 0.5f, 11)).empty());
  EXPECT_EQ(framesOf(shortStream.flush()), 100);
}

TEST(AudioUnitEffect, FailsOnTheFirstBufferForUnitsItCannotFind) {
  const AudioUnitDescription missing{fourCharacterCode("aufx"), fourCharacterCode("9998"),
                                     fourCharacterCode("ldsp")};
  // The codes are well formed, so construction succeeds; the unit is looked up only when the first
  // buffer arrives.
  AudioUnitEffect unknown("aufx", "9998", "ldsp", {});
  expectError([&] { unknown.push(noise(10, 0.5f, 12)); },
              AudioChainError::noSuchAudioUnit(missing));
  // The subtype is one that works above with another manufacturer, so a unit is found only when
  // the codes match together.
  AudioUnitEffect wrongMaker("aufx", "1049", "appl", {});
  EXPECT_THROW(wrongMaker.push(noise(10, 0.5f, 12)), AudioChainError);
  const AudioUnitDescription amp{fourCharacterCode("aufx"), fourCharacterCode("1049"),
                                 fourCharacterCode("ldsp")};
  AudioUnitEffect noPort("aufx", "1049", "ldsp", {{1, 1.0f}});  // port 1 is audio
  expectError([&] { noPort.push(noise(10, 0.5f, 12)); }, AudioChainError::noSuchParameter(1, amp));
  // The DC remover has no control input: parameters for it are refused, none are fine.
  const AudioUnitDescription dc{fourCharacterCode("aufx"), fourCharacterCode("1207"),
                                fourCharacterCode("ldsp")};
  AudioUnitEffect dcWithParameters("aufx", "1207", "ldsp", {{0, 1.0f}});
  expectError([&] { dcWithParameters.push(noise(10, 0.5f, 12)); },
              AudioChainError::audioUnitHasNoParameters(dc));
  AudioUnitEffect dcPlain("aufx", "1207", "ldsp", {});
  // All 10000 frames come back from push itself, with no flush, so this unit holds nothing back.
  EXPECT_EQ(framesOf(dcPlain.push(noise(10000, 0.5f, 12))), 10000);
  AudioUnitEffect at44("aufx", "1049", "ldsp", {});
  PCMBuffer b = noise(10, 0.5f, 13);
  b.sampleRate = rate(44100);
  expectError([&] { at44.push(b); },
              AudioChainError::wrongSampleRate(rate(44100), SampleRate::kHz48k));
}

}  // namespace
}  // namespace audio_chain
