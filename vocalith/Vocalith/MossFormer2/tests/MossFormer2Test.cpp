// The noise-removal model's signal path against float64 references, with masks of known values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "platform/arrays/Evaluation.h"
#include "platform/arrays/Ops.h"
#include "speech_fixture/MaskerWeights.h"
#include "test_support/TempDir.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/mossformer2/MossFormer2.h"

namespace vocalith::mossformer2 {
namespace {

namespace ar = platform::arrays;
using ar::Array;

// Takes batch and frame count from the features, so the mask fits whatever number of windows the
// model was given.
Array constantMask(const Array& features, float value) {
  return ar::full({features.dim(0), features.dim(1), MossFormer2::kBins}, value);
}

// Uniform samples between -0.5 and 0.5, the same for the same seed. Different seeds give windows
// that can be told apart.
std::vector<float> noise(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

TEST(MossFormer2Tables, MelBankAndWindowMatchFloat64) {
  const std::vector<float> bank = MossFormer2::melBankValues();
  auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  // Sixty overlapping triangles need 62 edge points, hence 61 equal steps between 20 Hz and 24000
  // Hz on the mel scale: (4016.04 - 31.75) / 61 is about 65.316, the constant in the table code.
  const double step = (mel(24000) - mel(20)) / 61;
  for (int k = 0; k < 1025; ++k)
    for (int i = 0; i < 60; ++i) {
      double want = 0;
      // The last bin is expected to be zero for all filters, as the table leaves that row
      // unfilled.
      if (k < 1024) {
        const double m = mel(23.4375 * k), left = mel(20) + step * i;
        want = std::max(0.0, std::min((left + 2 * step - m) / step, (m - left) / step));
      }
      ASSERT_NEAR(bank[k * 60 + i], want, 2e-4) << k << "," << i;
    }
  const std::vector<float> w = MossFormer2::hammingWindow();
  EXPECT_NEAR(w[0], 0.08f, 1e-6);
  EXPECT_NEAR(w[1919], 0.08f, 1e-6);
  // Sample 960 is next to the middle of the window, where the value is close to 1.
  EXPECT_NEAR(w[960], 0.54 - 0.46 * std::cos(2 * std::numbers::pi * 960 / 1919), 1e-6);
}

TEST(MossFormer2Features, LogMelWithDeltasMatchesFloat64) {
  MossFormer2 model([](const Array& f) { return constantMask(f, 1.0f); });
  // This makes 1920 + 5 * 384 + 100 = 3940 samples. The extra 100 are too few for a seventh frame,
  // so the test also shows that an incomplete tail is dropped.
  const int64_t frames = 6, samples = 1920 + 384 * (frames - 1) + 100;
  const std::vector<float> x = noise(samples, 9);
  const Array feats = model.features(Array({1, samples}, x));
  ASSERT_EQ(feats.shape(), (ar::Shape{1, frames, 180}));
  const std::vector<float> w = MossFormer2::hammingWindow(), bank = MossFormer2::melBankValues();
  std::vector<std::vector<double>> l(frames, std::vector<double>(60));
  for (int64_t t = 0; t < frames; ++t) {
    std::vector<double> fr(1920);
    double mean = 0;
    // The assignment inside the sum fills the frame and adds up its samples in one pass.
    for (int j = 0; j < 1920; ++j) mean += fr[j] = x[t * 384 + j];
    mean /= 1920;
    for (double& v : fr) v -= mean;
    std::vector<double> y(1920);
    // At j = 0 the sample is its own predecessor, matching the repeated first sample in features.
    for (int j = 0; j < 1920; ++j) y[j] = (fr[j] - 0.97 * fr[j ? j - 1 : 0]) * w[j];
    std::vector<double> power(1025);
    for (int k = 0; k < 1025; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < 1920; ++j) {
        // The transform is written out as a sum. Dividing by 2048 while summing 1920 samples is
        // the same as padding the frame with zeros.
        re += y[j] * std::cos(-2 * std::numbers::pi * k * j / 2048);
        im += y[j] * std::sin(-2 * std::numbers::pi * k * j / 2048);
      }
      power[k] = re * re + im * im;
    }
    for (int i = 0; i < 60; ++i) {
      double e = 0;
      for (int k = 0; k < 1025; ++k) e += power[k] * bank[k * 60 + i];
      l[t][i] = std::log(std::max(e, 1.1920929e-07));
    }
  }
  auto delta = [&](const std::vector<std::vector<double>>& v) {
    std::vector<std::vector<double>> d(frames, std::vector<double>(60));
    // Clamping the frame index does what features does by repeating the first and last frames.
    auto at = [&](int64_t t, int i) { return v[std::clamp<int64_t>(t, 0, frames - 1)][i]; };
    for (int64_t t = 0; t < frames; ++t)
      for (int i = 0; i < 60; ++i)
        d[t][i] = ((at(t + 1, i) - at(t - 1, i)) + 2 * (at(t + 2, i) - at(t - 2, i))) / 10;
    return d;
  };
  // The second delta is taken from the first, so its edges are clamped on values that were already
  // clamped once.
  const auto d1 = delta(l), d2 = delta(d1);
  for (int64_t t = 0; t < frames; ++t)
    for (int i = 0; i < 60; ++i) {
      // Each frame holds 180 values: 60 log-mel energies, then 60 first deltas, then 60 second
      // deltas.
      EXPECT_NEAR(feats.at(t * 180 + i), l[t][i], 1e-3);
      EXPECT_NEAR(feats.at(t * 180 + 60 + i), d1[t][i], 1e-3);
      EXPECT_NEAR(feats.at(t * 180 + 120 + i), d2[t][i], 1e-3);
    }
  const Array silent = model.features(ar::zeros({1, 1920}));
  // With no energy the floor decides the value, so the result is a finite logarithm of about -15.9
  // instead of minus infinity.
  EXPECT_FLOAT_EQ(silent.at(0), std::log(1.1920929e-07f));
  EXPECT_EQ(silent.at(60), 0.0f);
}

TEST(MossFormer2Enhance, AMaskOfOneGivesTheInputBackEdgesIncluded) {
  MossFormer2 model([](const Array& f) { return constantMask(f, 1.0f); });
  const std::vector<float> x = noise(MossFormer2::kWindow, 4);
  const std::vector<float> out = model.enhance({x});
  ASSERT_EQ(out.size(), x.size());
  double worst = 0;
  // The largest single error is tracked rather than an average, because a fault at the edges would
  // touch few samples.
  for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - x[i]));
  EXPECT_LT(worst, 1e-4);
  EXPECT_NEAR(out.front(), x.front(), 1e-4);
  EXPECT_NEAR(out.back(), x.back(), 1e-4);
  // The first sample lies in one frame only, where the window is 0.08, so its weight is 0.08 *
  // 0.08 = 0.0064. The bound sits just below that and shows that the 1e-8 floor does not take
  // effect.
  const std::vector<float> weight = model.windowWeight().values();
  EXPECT_GE(*std::min_element(weight.begin(), weight.end()), 0.0063f);
}

TEST(MossFormer2Enhance, RefusesOtherBatchesAndNonFiniteMasks) {
  const std::vector<float> window(MossFormer2::kWindow, 0.0f),
      shortWindow(MossFormer2::kWindow - 1);
  MossFormer2 model([](const Array& f) { return constantMask(f, 1.0f); });
  // The refused batches are an empty one, one with too many windows, and one whose second window
  // is a sample short. In the last case the text still gives 576000, the length of the first
  // window.
  struct Case {
    std::vector<std::vector<float>> windows;
    const char* text;
  } cases[] = {
      {{}, "notWindows(count: 0, samples: 0)"},
      {std::vector<std::vector<float>>(7, window), "notWindows(count: 7, samples: 576000)"},
      {{window, shortWindow}, "notWindows(count: 2, samples: 576000)"},
  };
  for (const Case& c : cases) {
    try {
      model.enhance(c.windows);
      ADD_FAILURE() << c.text;
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e.rendered(), c.text);
    }
  }
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    MossFormer2 poisoned([bad](const Array& f) {
      Array m = constantMask(f, 1.0f);
      std::vector<float> v = m.values();
      // One bad gain is enough. Index 12345 is 12 * 961 + 813, so it lies in frame 12 at bin 813,
      // away from the edges of the mask.
      v[12345] = bad;
      return Array(m.shape(), std::move(v));
    });
    try {
      poisoned.enhance({window});
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::maskNotFinite());
    }
  }
  ReportedMLXError::recording([&] {
    // The sum of this mask is 6, which is finite, so it passes the mask check. The wrong shape is
    // then caught as an array failure when it meets the spectrum.
    MossFormer2 wrong([](const Array&) { return ar::ones({1, 2, 3}); });
    try {
      wrong.enhance({window});
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e.kind(), SpeechModelError::Case::mlx);
    }
    return 0;
  });
}

// The model made from generated weights files, through its own network.
TEST(MossFormer2FromWeights, IdentityNetworkGivesTheWindowsBackAndNaNWeightsAreRefused) {
  test_support::TempDir dir;
  speech_fixture::MaskerWeightsOptions options;
  options.content = speech_fixture::MaskerContent::kIdentity;
  const std::string identity = (dir / "identity.safetensors").string();
  const uint64_t identityLayout = speech_fixture::writeMaskerWeights(identity, options);
  options.content = speech_fixture::MaskerContent::kNaN;
  const std::string nan = (dir / "nan.safetensors").string();
  const uint64_t nanLayout = speech_fixture::writeMaskerWeights(nan, options);

  ReportedMLXError::recording([&] {
    // Setting the limit to zero first means that the value expected below can only come from the
    // constructor.
    ar::setCacheLimit(0);
    const uint64_t clearings = ar::cacheClearings();
    {
      MossFormer2 model(identity, identityLayout);
      EXPECT_EQ(ar::cacheLimit(), MossFormer2::cacheLimitFor(isRoomy()));
      const std::vector<float> a = noise(MossFormer2::kWindow, 21),
                               b = noise(MossFormer2::kWindow, 22);
      const std::vector<float> out = model.enhance({a, b});
      ASSERT_EQ(out.size(), 2 * a.size());
      double worst = 0;
      // The output is one flat vector with the windows in the order they were given, so b starts
      // at a.size().
      for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(
            {worst, std::fabs(double(out[i]) - a[i]), std::fabs(double(out[a.size() + i]) - b[i])});
      EXPECT_LT(worst, 1e-4);
      // The count is unchanged while the model lives and one higher after the inner scope ends, so
      // the clearing belongs to the destructor and not to enhance.
      EXPECT_EQ(ar::cacheClearings(), clearings);
    }
    EXPECT_EQ(ar::cacheClearings(), clearings + 1);
    // Construction succeeds with NaN weights, as the layout matches; the refusal comes from
    // enhance.
    MossFormer2 bad(nan, nanLayout);
    try {
      bad.enhance({noise(MossFormer2::kWindow, 23)});
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::maskNotFinite());
    }
    // A file the program was not built for is refused before anything runs.
    try {
      // Without a digest argument the program's own is used, and the error reports the one found
      // in the file.
      MossFormer2 other(identity);
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::otherWeights(identity, identityLayout));
    }
  });
  // The limits are 2^31 for a roomy device and 2^30, half as much, for the others.
  EXPECT_EQ(MossFormer2::cacheLimitFor(true), 2147483648u);
  EXPECT_EQ(MossFormer2::cacheLimitFor(false), 1073741824u);
}

}  // namespace
}  // namespace vocalith::mossformer2
