// The streaming restoration over stand-in networks: how many samples come out when, the bands a
// content limit chooses, alignment and level of what comes back, and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <speech_fixture/RestorerWeights.h>
#include <test_support/TempDir.h>

#include "platform/arrays/Capture.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/tfrestormer/TFRestormer.h"

namespace {

namespace ar = platform::arrays;
using vocalith::SpeechModelError;
using vocalith::tfrestormer::Bins;
using vocalith::tfrestormer::Restoration;
using vocalith::tfrestormer::SegmentNetwork;
using vocalith::tfrestormer::TFRestormer;

// Answers the bins it was given unchanged (scaled back as the network does) and zeros above
// them; counts the frames of every call.
class PassingNetwork : public SegmentNetwork {
 public:
  ar::Array restore(const ar::Array& spectrum, const ar::Array& scale, int64_t low,
                    int64_t out) override {
    const int64_t n = spectrum.dim(2);
    EXPECT_EQ(spectrum.shape(), (ar::Shape{1, low, n, 2}));
    EXPECT_EQ(scale.shape(), (ar::Shape{1, 1, n, 1}));
    for (int64_t i = 0; i < n; ++i) EXPECT_GT(scale.at(i), 0.0f);
    calls.push_back(n);
    std::vector<float> v = spectrum.values();
    v.resize(static_cast<size_t>(out * n * 2), 0.0f);
    if (answerNaN) v[v.size() / 2] = std::numeric_limits<float>::quiet_NaN();
    return ar::Array({1, out, n, 2}, std::move(v));
  }
  std::vector<int64_t> calls;
  bool answerNaN = false;
};

std::vector<float> noise(int64_t n, uint32_t seed, float offset = 0.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = u(rng) + offset;
  return x;
}

// Pushes `x` in the given pieces, then finishes; answers everything given back.
std::vector<float> stream(TFRestormer& model, Restoration& r, const std::vector<float>& x,
                          const std::vector<int64_t>& pieces) {
  std::vector<float> out;
  size_t at = 0;
  for (int64_t p : pieces) {
    const std::vector<float> piece(x.begin() + at, x.begin() + at + p);
    at += p;
    const std::vector<float> back = model.push(piece, r);
    out.insert(out.end(), back.begin(), back.end());
  }
  const std::vector<float> rest = model.finish(r);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The largest difference between input and output away from the two ends that a single frame
// covers alone.
float interiorError(const std::vector<float>& in, const std::vector<float>& out) {
  const int64_t t = static_cast<int64_t>(in.size());
  const int64_t padded = t <= 1920 ? 1920 : 1920 + 960 * ((t - 1920 + 959) / 960);
  float worst = 0;
  for (int64_t i = 960; i < std::min(t, padded - 960); ++i)
    worst = std::max(worst, std::abs(in[i] - out[i]));
  return worst;
}

TEST(BinsTest, ContentLimitsChooseTheBands) {
  const struct {
    float hertz;
    Bins bins;
  } cases[] = {
      {3687.4f, {161, 684}},
      {3687.5f, {162, 684}},
      {23787.4f, {960, 960}},
      {23787.5f, {961, 961}},
      {30000.0f, {961, 961}},
      {8000.0f, {330, 684}},
      {20000.0f, {810, 810}},
      {1e-40f, {161, 684}},
      {std::numeric_limits<float>::max(), {961, 961}},
  };
  for (const auto& c : cases) EXPECT_EQ(Bins::contentUpTo(c.hertz), c.bins) << c.hertz;
}

TEST(BinsTest, NotAFrequencyIsRefused) {
  for (float f : {0.0f, -0.0f, -25.0f, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    try {
      (void)Bins::contentUpTo(f);
      ADD_FAILURE() << f;
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e.kind(), SpeechModelError::Case::notAFrequency) << f;
    }
  }
  TFRestormer model(std::make_shared<PassingNetwork>(), 10);
  EXPECT_THROW(model.restoration(0.0f), SpeechModelError);
}

TEST(StreamingTest, NothingUntilTheLookAheadThenWholeSegments) {
  auto network = std::make_shared<PassingNetwork>();
  TFRestormer model(network, 750);
  Restoration r = model.restoration(8000.0f);
  const std::vector<float> x = noise(840960 + 720000, 7);
  EXPECT_TRUE(model.push(std::vector<float>(x.begin(), x.begin() + 840959), r).empty());
  EXPECT_EQ(model.push({x[840959]}, r).size(), 719040u);
  EXPECT_EQ(network->calls, (std::vector<int64_t>{775}));
  // Every later segment: 720,000 samples once 750 more frames are in.
  EXPECT_TRUE(model.push(std::vector<float>(x.begin() + 840960, x.end() - 1), r).empty());
  EXPECT_EQ(model.push({x.back()}, r).size(), 720000u);
  EXPECT_EQ(network->calls, (std::vector<int64_t>{775, 800}));
  // Only what the next segment reads is kept.
  EXPECT_EQ(r.base, (1500 - 25) * 960);
  EXPECT_EQ(r.levelsBase, 1500 - 125);
  EXPECT_EQ(model.finish(r).size(), x.size() - 719040 - 720000);
}

TEST(StreamingTest, EverySplitAnswersThePushedCountInPlace) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Short segments so that the pieces cross many segment ends.
  for (int64_t length : {int64_t{1}, int64_t{1919}, int64_t{1920}, int64_t{1920 + 960 * 37},
                         int64_t{1920 + 960 * 37 + 1}, int64_t{100000}, int64_t{173311}}) {
    for (int trial = 0; trial < 3; ++trial) {
      TFRestormer model(std::make_shared<PassingNetwork>(), 10);
      Restoration r = model.restoration(24000.0f);
      const std::vector<float> x = noise(length, seed + trial);
      std::vector<int64_t> pieces;
      for (int64_t left = length; left > 0;) {
        const int64_t p = std::min<int64_t>(
            left, std::uniform_int_distribution<int64_t>(0, trial == 0 ? 50 : 30000)(rng));
        pieces.push_back(p);
        left -= p;
      }
      const std::vector<float> out = stream(model, r, x, pieces);
      ASSERT_EQ(out.size(), x.size()) << length;
      // The full band through an unchanged spectrum gives the input back, sample for sample.
      EXPECT_LT(interiorError(x, out), 2e-5f) << length;
    }
  }
}

TEST(StreamingTest, ShortAndEmptyStreams) {
  TFRestormer model(std::make_shared<PassingNetwork>(), 750);
  Restoration r = model.restoration(24000.0f);
  EXPECT_TRUE(model.finish(r).empty());
  EXPECT_TRUE(model.push(noise(1000, 3), r).empty());
  EXPECT_EQ(model.finish(r).size(), 1000u);
  // finish leaves the caller's stream as it was: it can be finished again.
  EXPECT_EQ(r.samples.size(), 1000u);
  EXPECT_EQ(model.finish(r).size(), 1000u);
}

TEST(StreamingTest, AnUnchangedSpectrumKeepsTheLevelAtDC) {
  // An offset of 0.25 comes back as 0.25, not 0.5: no bin is counted twice in the resynthesis.
  for (float hertz : {24000.0f, 8000.0f}) {
    TFRestormer model(std::make_shared<PassingNetwork>(), 20);
    Restoration r = model.restoration(hertz);
    std::vector<float> x(48000, 0.25f);
    const std::vector<float> out = stream(model, r, x, {48000});
    ASSERT_EQ(out.size(), x.size());
    EXPECT_LT(interiorError(x, out), 2e-5f) << hertz;
  }
}

TEST(StreamingTest, FinishRunsFullSegmentsBeforeTheLast) {
  const struct {
    int64_t frames;
    std::vector<int64_t> calls;
  } cases[] = {
      // 10 + 25 < 40 remaining: a full segment (with its 25 frames after), then the rest with
      // its 25 frames of context before.
      {40, {35, 40}},
      {60, {35, 45, 55, 55}},
      // 35 remaining: one last segment covers all of them.
      {35, {35}},
  };
  for (const auto& c : cases) {
    auto network = std::make_shared<PassingNetwork>();
    TFRestormer model(network, 10);
    Restoration r = model.restoration(24000.0f);
    const int64_t t = 1920 + 960 * (c.frames - 1);
    EXPECT_TRUE(model.push(noise(t, 5), r).empty());
    EXPECT_EQ(model.finish(r).size(), static_cast<size_t>(t));
    EXPECT_EQ(network->calls, c.calls) << c.frames;
  }
}

TEST(StreamingTest, ANonFiniteRestorationIsRefused) {
  auto network = std::make_shared<PassingNetwork>();
  network->answerNaN = true;
  TFRestormer model(network, 10);
  Restoration r = model.restoration(24000.0f);
  model.push(noise(20000, 1), r);
  try {
    model.finish(r);
    ADD_FAILURE();
  } catch (const SpeechModelError& e) {
    EXPECT_EQ(e.kind(), SpeechModelError::Case::restoredNotFinite);
  }
}

TEST(StreamingTest, ArrayFailuresInsideTheNetworkBecomeTheCallsError) {
  class FailingNetwork : public SegmentNetwork {
    ar::Array restore(const ar::Array& spectrum, const ar::Array&, int64_t, int64_t out) override {
      // Values that do not fill their shape fail inside the array layer.
      (void)ar::Array({5}, std::vector<float>(2, 1.0f));
      return ar::Array::poisoned({1, out, spectrum.dim(2), 2});
    }
  };
  vocalith::ReportedMLXError::recording([&] {
    TFRestormer model(std::make_shared<FailingNetwork>(), 10);
    Restoration r = model.restoration(24000.0f);
    model.push(noise(3000, 1), r);
    try {
      model.finish(r);
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e.kind(), SpeechModelError::Case::mlx) << e.what();
      EXPECT_NE(std::string(e.what()).find("do not fill shape"), std::string::npos) << e.what();
    }
    return 0;
  });
}

TEST(StreamingTest, GeneratedWeightsStreamThroughTheNetwork) {
  test_support::TempDir dir;
  const std::string path = (dir / "tf-restormer.safetensors").string();
  const uint64_t layout =
      speech_fixture::writeRestorerWeights(path, speech_fixture::RestorerWeightsOptions{});
  try {
    TFRestormer other(path);
    ADD_FAILURE() << "a test-size file has another layout";
  } catch (const SpeechModelError& e) {
    EXPECT_EQ(e.kind(), SpeechModelError::Case::otherWeights);
  }
  TFRestormer model(path, layout);
  EXPECT_EQ(model.segmentFrames(), vocalith::isRoomy() ? 750 : 375);
  Restoration r = model.restoration(8000.0f);
  const std::vector<float> x = noise(12000 + 123, 9);
  const std::vector<float> out = stream(model, r, x, {5000, 7123});
  ASSERT_EQ(out.size(), x.size());
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
