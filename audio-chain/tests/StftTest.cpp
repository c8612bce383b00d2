/*
 * Checks the short-time Fourier transform from its set-up values to full reconstruction of a
 * signal. Refusals are compared as whole error values, so the numbers they carry are tested along
 * with the case. The signal tests slide a window over seeded noise one hop at a time, analyse it,
 * then synthesize one hop of output. Synthesis carries overlapping tails between calls, so one
 * Stft must see its hops in time order. The vector and plain loops are selected by a process-wide
 * switch that has to be put back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Stft.h>

namespace audio_chain {
namespace {

const SampleRate k48 = SampleRate::kHz48k;

// Returns the error by value, since the caught object ends with its handler. When nothing is
// thrown it records a failure and hands back an arbitrary error, so the caller's comparison still
// has something to work on; an exception of another type passes through to gtest.
AudioChainError errorOf(auto&& f) {
  try {
    f();
  } catch (const AudioChainError& e) {
    return e;
  }
  ADD_FAILURE() << "no AudioChainError";
  return AudioChainError::measureHasNoAudio();
}

// The hop is a quarter of the frame, 4096 / 4 = 1024; the bins run from 0 Hz to half the rate,
// 4096 / 2 + 1 = 2049; the lead-in is frame less hop, 4096 - 1024 = 3072. The window is 0 at its
// first sample and 1 at its middle, 2048.
TEST(StftSetup, DerivedValuesOfA4096Frame) {
  Stft s(4096, k48);
  EXPECT_EQ(s.hop(), 1024);
  EXPECT_EQ(s.bins(), 2049);
  EXPECT_EQ(s.leadIn(), 3072);
  EXPECT_DOUBLE_EQ(s.hopSeconds(), 1024.0 / 48000.0);
  EXPECT_NEAR(s.norm(), 8192.0f, 0.01f);
  EXPECT_EQ(s.window()[0], 0.0f);
  EXPECT_EQ(s.window()[2048], 1.0f);
  EXPECT_FLOAT_EQ(s.binFrequencies()[1].value, 48000.0f / 4096.0f);
  EXPECT_FLOAT_EQ(s.binFrequencies()[2048].value, 24000.0f);
}

// The multiple-of-four rule is tested ahead of the FFT's own limits: 0 is divisible by four but
// not positive and 6 is not divisible, while 4 and 12 pass that rule and are refused only because
// no FFT exists for them.
TEST(StftSetup, RefusesFramesInOrder) {
  for (int64_t f : {0, -8, 6}) {
    EXPECT_EQ(errorOf([&] { Stft s(f, k48); }),
              AudioChainError::stftFrameIsNotAPositiveMultipleOfFour(f));
  }
  for (int64_t f : {4, 12}) EXPECT_EQ(errorOf([&] { Stft s(f, k48); }), AudioChainError::noFFT(f));
  EXPECT_NO_THROW(Stft(960, k48));
  EXPECT_NO_THROW(Stft(1920, k48));
}

TEST(StftBands, BinsOfABand) {
  Stft s(4096, k48);
  // Bins are 48000 / 4096 = 11.71875 Hz apart and both ends round up: 1000 Hz is 85.33 bins,
  // giving 86, and 2000 Hz is 170.67, giving 171. 24000 Hz falls exactly on 2048.
  EXPECT_EQ(s.binsIn({Hertz{1000}, Hertz{2000}}), (BinRange{86, 171}));
  EXPECT_EQ(s.binsIn({Hertz{0}, Hertz{24000}}), (BinRange{0, 2048}));
  HertzRange outside{Hertz{20000}, Hertz{30000}};
  EXPECT_EQ(errorOf([&] { s.binsIn(outside); }), AudioChainError::bandOutsideTheSpectrum(outside));
}

TEST(StftBands, TaperFallsInLogFrequencyToTheEdges) {
  Stft s(4096, k48);
  std::vector<float> w = s.taper({Hertz{1000}, Hertz{4000}}, 0.5f);
  ASSERT_EQ(w.size(), 2049u);
  // Looks up the weight of the bin nearest to a frequency, so a probe can land slightly off: 1000
  // Hz reads bin 85, at about 996 Hz.
  auto at = [&](float hz) {
    size_t bin = static_cast<size_t>(std::lround(hz * 4096.0f / 48000.0f));
    return w[bin];
  };
  EXPECT_EQ(at(2000), 1.0f);
  // The slopes lie inside the band and are half an octave wide. 1189 Hz is 1000 · 2^(1/4), halfway
  // up the lower one, hence 0.5; the tolerance covers the nearest bin being 101, at about 1184 Hz.
  EXPECT_NEAR(at(1189), 0.5f, 0.03f);
  EXPECT_EQ(at(500), 0.0f);
  EXPECT_EQ(at(8000), 0.0f);
  EXPECT_LT(at(1000), 0.02f);
  EXPECT_LT(at(4000), 0.02f);
  // From 0 Hz there is no lower slope: the lowest bins weigh 1.
  std::vector<float> low = s.taper({Hertz{0}, Hertz{4000}}, 1.0f);
  EXPECT_EQ(low[0], 1.0f);
  EXPECT_EQ(low[1], 1.0f);
}

TEST(StftLevels, MagnitudeInvertsLevel) {
  Stft s(1920, k48);
  float m = 123.0f;
  std::vector<float> powers{m * m, m * m};
  EXPECT_NEAR(s.magnitude(s.level(powers)), m, 1e-3f);
  // No powers at all give the floor of -200 instead of the logarithm of zero.
  EXPECT_FLOAT_EQ(s.level({}).value, -200.0f);
}

class StftReconstruction : public ::testing::TestWithParam<int64_t> {};

// Analysis then synthesis of unchanged spectra, hop by hop, over a signal preceded by leadIn
// zero frames, gives the signal back after the first leadIn output frames.
TEST_P(StftReconstruction, UnchangedSpectraGiveTheInputBack) {
  const int64_t frame = GetParam();
  Stft s(frame, k48);
  const int64_t hop = s.hop(), lead = s.leadIn();
  const int64_t length = 6 * frame;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1, 1);
  // Zeros stand on both sides of the noise: leadIn frames before it, because the first outputs
  // lack the overlap of earlier windows, and one frame after it, so that windows reach past its
  // end. For 4096 that is 3072 + 24576 + 4096 = 31744 frames, which gives 28 hops and 28672 output
  // frames, enough for the 27648 needed.
  std::vector<StereoFrame> in(static_cast<size_t>(lead + length + frame), StereoFrame{0, 0});
  for (int64_t i = 0; i < length; ++i) in[static_cast<size_t>(lead + i)] = {d(rng), d(rng)};
  std::vector<StereoFrame> out;
  std::vector<StereoFrame> chunk(static_cast<size_t>(hop));
  for (int64_t start = 0; start + frame <= static_cast<int64_t>(in.size()); start += hop) {
    auto spectra = s.analyze(std::span<const StereoFrame>(in.data() + start, frame));
    s.synthesize(spectra, chunk);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  ASSERT_GE(static_cast<int64_t>(out.size()), lead + length);
  float worst = 0;
  for (int64_t i = 0; i < length; ++i) {
    for (int c = 0; c < 2; ++c) {
      worst = std::max(worst, std::fabs(out[static_cast<size_t>(lead + i)][c] -
                                        in[static_cast<size_t>(lead + i)][c]));
    }
  }
  EXPECT_LT(worst, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Frames, StftReconstruction, ::testing::Values(960, 1920, 4096));

// The per-hop loops' AVX2 versions give what the plain ones give, value for value: the spectra
// of every hop, and the output of a synthesis of spectra that were changed (so that the overlap-
// add carries real sums from hop to hop). Frames of 8·5 = 40 and 960 leave tails past whole
// vectors in the bins and in the hop.
TEST(StftLoops, VectorLoopsGiveThePlainLoopsValues) {
  for (int64_t frame : {40, 960}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<StereoFrame> in(static_cast<size_t>(5 * frame));
    for (StereoFrame& f : in) f = {d(rng), d(rng)};
    std::vector<std::vector<float>> results;
    for (bool plain : {false, true}) {
      // Set before the Stft is constructed, so that its whole life runs with one kind of loop.
      Stft::usePlainLoopsForTesting(plain);
      Stft s(frame, k48);
      std::vector<float> got;
      std::array<Spectrum, 2> spectra;
      std::vector<StereoFrame> chunk(static_cast<size_t>(s.hop()));
      for (int64_t start = 0; start + frame <= static_cast<int64_t>(in.size()); start += s.hop()) {
        s.analyze(std::span<const StereoFrame>(in.data() + start, frame), spectra);
        for (Spectrum& sp : spectra) {
          got.insert(got.end(), sp.real.begin(), sp.real.end());
          got.insert(got.end(), sp.imaginary.begin(), sp.imaginary.end());
          // The spectra are recorded before this change. The factor differs from bin to bin, so
          // the synthesized windows no longer add up to the input.
          for (size_t k = 0; k < sp.real.size(); ++k) sp.real[k] *= 0.5f + 0.01f * k;
        }
        s.synthesize(spectra, chunk);
        for (const StereoFrame& f : chunk) got.insert(got.end(), f.begin(), f.end());
      }
      results.push_back(std::move(got));
    }
    // Restored ahead of the assertions, because a failing ASSERT returns from the test and would
    // leave the setting to later tests.
    Stft::usePlainLoopsForTesting(false);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) ASSERT_EQ(results[0][i], results[1][i]) << i;
  }
}

// Each call has one thing wrong, and the error carries what was given followed by what was needed:
// 1 spectrum for 2 channels, 1000 output frames for a hop of 1024, 2048 bins for 2049.
TEST(StftSynthesis, RefusesWrongShapesBeforeChangingState) {
  Stft s(4096, k48);
  std::vector<StereoFrame> out(1024);
  std::vector<Spectrum> one{Spectrum(2049)};
  EXPECT_EQ(errorOf([&] { s.synthesize(one, out); }), AudioChainError::wrongSpectrumCount(1, 2));
  std::vector<Spectrum> two{Spectrum(2049), Spectrum(2049)};
  std::vector<StereoFrame> shortOut(1000);
  EXPECT_EQ(errorOf([&] { s.synthesize(two, shortOut); }),
            AudioChainError::wrongSampleCount(1000, 1024));
  std::vector<Spectrum> narrow{Spectrum(2048), Spectrum(2049)};
  EXPECT_EQ(errorOf([&] { s.synthesize(narrow, out); }),
            AudioChainError::wrongBinCount(2048, 2049));
  std::vector<float> fewSamples(100);
  Spectrum sp;
  EXPECT_EQ(errorOf([&] { s.analyze(fewSamples, sp); }),
            AudioChainError::wrongSampleCount(100, 4096));
  std::vector<StereoFrame> fewFrames(4095);
  EXPECT_EQ(errorOf([&] { s.analyze(fewFrames); }), AudioChainError::wrongSampleCount(4095, 4096));
}

}  // namespace
}  // namespace audio_chain
