// The speech-restoration node over a restoration model with a stand-in network that gives every
// bin back unchanged: gating, silence, fades, counts and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <audio_chain/AudioChainError.h>
#include <vocalith/SpeechModelError.h>

#include "speech_nodes/RestoreSpeech.h"

namespace {

namespace ar = platform::arrays;
using audio_chain::AudioChainError;
using audio_chain::Decibel;
using audio_chain::Hertz;
using audio_chain::Level;
using audio_chain::PauseGate;
using audio_chain::PCMBuffer;
using audio_chain::SampleRate;
using speech_nodes::RestoreSpeech;
using vocalith::tfrestormer::SegmentNetwork;
using vocalith::tfrestormer::TFRestormer;

class PassingNetwork : public SegmentNetwork {
 public:
  ar::Array restore(const ar::Array& spectrum, const ar::Array&, int64_t, int64_t out) override {
    ++calls;
    const int64_t n = spectrum.dim(2);
    std::vector<float> v = spectrum.values();
    v.resize(static_cast<size_t>(out * n * 2), 0.0f);
    return ar::Array({1, out, n, 2}, std::move(v));
  }
  int calls = 0;
};

// Speech at -6 dB is far above a threshold of -40 dB (speech -20 dB, pauses 20 dB below it).
PauseGate gate(double shortestMs, double keptMs, double fadeMs) {
  return PauseGate::make(Decibel{20}, Level{-60}, Level{-10}, shortestMs / 1000, keptMs / 1000,
                         fadeMs / 1000);
}

struct Node {
  std::shared_ptr<PassingNetwork> network = std::make_shared<PassingNetwork>();
  std::shared_ptr<TFRestormer> model = std::make_shared<TFRestormer>(network, 20);
  RestoreSpeech node;
  explicit Node(const PauseGate& g, float hertz = 24000.0f)
      : node(model, Hertz{hertz}, Level{-20}, g) {}

  // Pushes the take in blocks of `block` frames (both channels the same unless `right`).
  std::vector<float> run(const std::vector<float>& take, size_t block,
                         const std::vector<float>* right = nullptr) {
    std::vector<float> out;
    for (size_t at = 0; at < take.size(); at += block) {
      const size_t end = std::min(take.size(), at + block);
      std::vector<float> l(take.begin() + at, take.begin() + end);
      std::vector<float> r =
          right ? std::vector<float>(right->begin() + at, right->begin() + end) : l;
      for (const PCMBuffer& b : node.push(PCMBuffer(l, r, SampleRate::kHz48k))) add(b, out);
    }
    for (const PCMBuffer& b : node.flush()) add(b, out);
    return out;
  }
  static void add(const PCMBuffer& b, std::vector<float>& out) {
    EXPECT_EQ(b.left, b.right);
    EXPECT_EQ(b.sampleRate, SampleRate::kHz48k);
    out.insert(out.end(), b.left.begin(), b.left.end());
  }
};

std::vector<float> tone(int64_t n, float amplitude = 0.5f) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
  return x;
}

TEST(RestoreSpeechTest, DurationsBecomeSamplesAndWholeFrames) {
  EXPECT_EQ(speech_nodes::samples(0.0), 0);
  EXPECT_EQ(speech_nodes::samples(0.03), 1440);
  EXPECT_EQ(speech_nodes::samples(1.0 / 96000), 1);  // half a sample rounds away from zero
  EXPECT_EQ(speech_nodes::samples(44739.242), 2147483616);
  for (double bad : {-0.001, std::nan(""), 44739.25, std::numeric_limits<double>::infinity()})
    EXPECT_THROW(speech_nodes::samples(bad), AudioChainError) << bad;
  // kept: 30 ms is 2 frames (1440 + 480 samples), 29 ms is 1; skippedFrom adds both sides.
  const struct {
    double keptMs, shortestMs;
    int64_t kept, skippedFrom;
  } cases[] = {{30, 0, 2, 4}, {29, 0, 1, 2}, {0, 0, 0, 0}, {10, 100, 1, 7}};
  for (const auto& c : cases) {
    Node n(gate(c.shortestMs, c.keptMs, 10));
    EXPECT_EQ(n.node.gate().kept, c.kept) << c.keptMs;
    EXPECT_EQ(n.node.gate().skippedFrom, c.skippedFrom) << c.keptMs;
  }
  EXPECT_EQ(Node(gate(0, 0, 25)).node.fades().length, 1200);
  EXPECT_EQ(Node(gate(0, 0, 25)).node.gate().level, Level{-40});
  // The threshold is held inside the pause levels.
  EXPECT_EQ(RestoreSpeech(Node(gate(0, 0, 0)).model, Hertz{8000}, Level{-100}, gate(0, 0, 0))
                .gate()
                .level,
            Level{-60});
}

TEST(RestoreSpeechTest, RefusesBadSettingsAndRates) {
  auto model = std::make_shared<TFRestormer>(std::make_shared<PassingNetwork>(), 20);
  EXPECT_THROW(RestoreSpeech(model, Hertz{0}, Level{-20}, gate(0, 0, 0)),
               vocalith::SpeechModelError);
  EXPECT_THROW(RestoreSpeech(model, Hertz{8000}, Level{-20}, gate(-1, 0, 0)), AudioChainError);
  EXPECT_THROW(RestoreSpeech(model, Hertz{8000}, Level{-20}, gate(0, 0, 1e9)), AudioChainError);
  Node n(gate(0, 0, 0));
  try {
    n.node.push(PCMBuffer(tone(960), *SampleRate::of(44100)));
    ADD_FAILURE();
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e, AudioChainError::wrongSampleRate(*SampleRate::of(44100), SampleRate::kHz48k));
  }
  EXPECT_TRUE(n.node.gate().pending.empty());
}

TEST(RestoreSpeechTest, GateSplitsQuietStretchesByTheirLength) {
  // kept K = 1 frame, shortest silence Q = 2 frames: skippedFrom = 4.
  using Piece = RestoreSpeech::Piece;
  const auto shape = [](const std::vector<Piece>& pieces) {
    std::string s;
    for (const Piece& p : pieces) {
      if (auto* speech = std::get_if<RestoreSpeech::Speech>(&p))
        s += "S" + std::to_string(speech->samples.size() / 960) + " ";
      else
        s += "P" + std::to_string(std::get<RestoreSpeech::Pause>(p).count / 960) + " ";
    }
    return s;
  };
  const struct {
    int quiet;
    std::string pieces;
  } cases[] = {
      {3, "S5 "},              // shorter than K + Q + K: all of it goes with the speech
      {4, "S2 P2 S2 "},        // exactly K + Q + K: Q frames in one pause
      {6, "S2 P2 P1 P1 S2 "},  // then one pause per further quiet frame
  };
  for (const auto& c : cases) {
    RestoreSpeech::Gate g;
    g.level = Level{-40};
    g.skippedFrom = 4;
    g.kept = 1;
    std::vector<float> take = tone(960);
    take.resize(take.size() + 960 * c.quiet, 0.0f);
    const std::vector<float> after = tone(960);
    take.insert(take.end(), after.begin(), after.end());
    std::vector<Piece> pieces = g.push(take);
    const std::vector<Piece> rest = g.finish();
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(shape(pieces), c.pieces) << c.quiet;
  }
  // Before the first speech, quiet frames beyond K go out as pauses one by one.
  RestoreSpeech::Gate g;
  g.level = Level{-40};
  g.skippedFrom = 4;
  g.kept = 1;
  std::vector<float> take(960 * 3, 0.0f);
  const std::vector<float> speech = tone(960);
  take.insert(take.end(), speech.begin(), speech.end());
  EXPECT_EQ(shape(g.push(take)), "P1 P1 S2 ");
}

TEST(RestoreSpeechTest, PausesComeBackAsExactZerosAndTheTakeKeepsItsLength) {
  // 0.5 s of speech, 1 s of faint noise, 0.5 s of speech, and a last part frame.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> faint(-1e-4f, 1e-4f);
  std::vector<float> take = tone(24000);
  for (int i = 0; i < 48000; ++i) take.push_back(faint(rng));
  const std::vector<float> more = tone(24000 + 500);
  take.insert(take.end(), more.begin(), more.end());
  for (size_t block : {size_t{1000}, size_t{4096}, take.size()}) {
    Node n(gate(100, 40, 10));
    const std::vector<float> out = n.run(take, block);
    ASSERT_EQ(out.size(), take.size()) << block;
    // Kept around speech: 2 frames on each side; the rest of the quiet second is silence.
    for (int64_t i = 24000 + 2 * 960; i < 72000 - 2 * 960; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // Speech comes back as it went in, away from the fades and the stream's two ends.
    for (int64_t i = 960 + 480; i < 24000; ++i) ASSERT_NEAR(out[i], take[i], 1e-4f) << i;
    EXPECT_GT(n.network->calls, 0);
  }
}

TEST(RestoreSpeechTest, SilentTakesNeverReachTheModel) {
  Node n(gate(100, 40, 10));
  const std::vector<float> out = n.run(std::vector<float>(10001, 0.0f), 3000);
  EXPECT_EQ(out, std::vector<float>(10001, 0.0f));
  EXPECT_EQ(n.network->calls, 0);
}

TEST(RestoreSpeechTest, ChannelsAreMixedAndBothCarryTheResult) {
  Node a(gate(0, 0, 0)), b(gate(0, 0, 0));
  const std::vector<float> left = tone(30000), right(30000, 0.0f);
  std::vector<float> half = left;
  for (float& v : half) v *= 0.5f;
  EXPECT_EQ(a.run(left, 7000, &right), b.run(half, 7000));
}

TEST(RestoreSpeechTest, FadesRampRunsInAndOut) {
  // A run shorter than two fade lengths fades over half its length: a triangle.
  RestoreSpeech::SpeechFades f;
  f.length = 960;
  EXPECT_TRUE(f.push(std::vector<float>(900, 1.0f)).empty());
  const std::vector<float> triangle = f.finish();
  ASSERT_EQ(triangle.size(), 900u);
  for (int i = 0; i < 450; ++i) {
    EXPECT_FLOAT_EQ(triangle[i], static_cast<float>(i) / 450.0f) << i;
    EXPECT_FLOAT_EQ(triangle[899 - i], static_cast<float>(i) / 450.0f) << i;
  }
  EXPECT_EQ(f.given, 0);
  // A long run: faded in once 2·length samples are held, the last `length` held for the fade-out.
  RestoreSpeech::SpeechFades g;
  g.length = 100;
  EXPECT_TRUE(g.push(std::vector<float>(150, 1.0f)).empty());
  const std::vector<float> first = g.push(std::vector<float>(150, 1.0f));
  ASSERT_EQ(first.size(), 200u);
  EXPECT_FLOAT_EQ(first[0], 0.0f);
  EXPECT_FLOAT_EQ(first[50], 0.5f);
  EXPECT_FLOAT_EQ(first[199], 1.0f);
  const std::vector<float> last = g.finish();
  ASSERT_EQ(last.size(), 100u);
  EXPECT_FLOAT_EQ(last[99], 0.0f);
  EXPECT_FLOAT_EQ(last[0], 0.99f);  // i / c for i = 99, counted from the end
  // No fade at all for a length of 0.
  RestoreSpeech::SpeechFades none;
  none.length = 0;
  EXPECT_EQ(none.push({1, 2, 3}), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(none.finish().empty());
}

TEST(RestoreSpeechTest, AShortRunBetweenPausesIsATriangleOfTheRestoredSamples) {
  // One speech frame inside silence, a fade of 20 ms (960 samples): it fades over 480.
  std::vector<float> take(960 * 10, 0.0f);
  std::fill(take.begin() + 960 * 4, take.begin() + 960 * 5, 0.5f);
  Node n(gate(0, 0, 20));
  const std::vector<float> out = n.run(take, 960);
  ASSERT_EQ(out.size(), take.size());
  // What the model alone makes of that one frame.
  TFRestormer alone(std::make_shared<PassingNetwork>(), 20);
  auto r = alone.restoration(24000.0f);
  alone.push(std::vector<float>(960, 0.5f), r);
  const std::vector<float> restored = alone.finish(r);
  ASSERT_EQ(restored.size(), 960u);
  for (int i = 0; i < 960 * 10; ++i) {
    const int j = i - 960 * 4;
    float want = 0;
    if (j >= 0 && j < 960) {
      want = restored[j];
      if (j < 480) want *= static_cast<float>(j) / 480.0f;
      if (959 - j < 480) want *= static_cast<float>(959 - j) / 480.0f;
    }
    ASSERT_FLOAT_EQ(out[i], want) << i;
  }
}

}  // namespace
