// The noise-removal node's cutting, crossfading and giving back, with models of known answers.
#include <gtest/gtest.h>

#include <audio_chain/AudioChainError.h>
#include <vocalith/SpeechModelError.h>

#include <platform/arrays/Ops.h>
#include <vocalith/ReportedMLXError.h>
#include <cmath>

#include "speech_fixture/MaskerWeights.h"
#include "speech_nodes/MossFormer2Model.h"
#include "speech_nodes/RemoveNoise.h"
#include "test_support/TempDir.h"

namespace speech_nodes {
namespace {

using audio_chain::PCMBuffer;
using audio_chain::SampleRate;

// Answers each window unchanged and records the batch sizes.
class IdentityModel : public NoiseRemovalModel {
 public:
  // Joins the answers in window order, so a caller can cut the result back into equal stretches
  // per window.
  std::vector<float> enhance(const std::vector<std::vector<float>>& windows) override {
    batches.push_back(static_cast<int>(windows.size()));
    std::vector<float> out;
    for (const auto& w : windows) out.insert(out.end(), w.begin(), w.end());
    return out;
  }
  std::vector<int> batches;
};

// Throws for any batch at all, so a test can see exactly which node call first runs the model.
class FailingModel : public NoiseRemovalModel {
 public:
  std::vector<float> enhance(const std::vector<std::vector<float>>&) override {
    throw vocalith::SpeechModelError::maskNotFinite();
  }
};

// Left and right differ, so the mono mix is what must come back.
PCMBuffer stereo(int64_t from, int64_t count) {
  std::vector<float> l(count), r(count);
  for (int64_t i = 0; i < count; ++i) {
    // Each sample depends only on its absolute index from + i, so a stream cut into pushes carries
    // the same signal as one buffer. Index 0 gives left -1.0 and right 0; index 1 gives 7919 %
    // 2001 = 1916, so left 0.916, and right 1/97.
    l[i] = static_cast<float>(((from + i) * 7919) % 2001 - 1000) / 1000.0f;
    r[i] = static_cast<float>((from + i) % 97) / 97.0f;
  }
  return PCMBuffer(std::move(l), std::move(r), SampleRate::kHz48k);
}

// 2,016,000 samples: six windows of 576000 that start every 288000 samples, the last starting at
// 1,440,000 and ending exactly at the stream's end.
constexpr int64_t k42s = 5 * 288000 + 576000;

TEST(RemoveNoise, AnswersEverySampleOnceForEveryLengthAndSplit) {
  struct Case {
    const char* what;
    int64_t length;
    std::vector<int64_t> pushes;  // sizes; the remainder after them is pushed in one buffer
    // Expected batch sizes in call order. In the last case the first 1,300,000 samples already
    // hold whole windows, yet the first batch must be 6, so whole windows are gathered until six
    // are there or the stream ends. The tail past them gets a call of its own.
    std::vector<int> batches;
  } cases[] = {
      {"empty stream", 0, {}, {}},
      {"shorter than a window", 100000, {}, {1}},
      {"shorter than a window, in small pushes", 100000, {4096, 4096, 1, 50000}, {1}},
      {"exactly one window", 576000, {}, {1}},
      {"one sample over a window", 576001, {576000}, {1, 1}},
      {"42 s in one buffer", k42s, {}, {6}},
      {"42 s and a bit in uneven pushes", k42s + 1000, {300000, 1, 999999, 777}, {6, 1}},
  };
  for (const Case& c : cases) {
    auto model = std::make_shared<IdentityModel>();
    RemoveNoise node(model);
    std::vector<PCMBuffer> out;
    int64_t pushed = 0;
    std::vector<int64_t> sizes = c.pushes;
    // An empty stream gets no push at all, only the flush. Otherwise the remainder goes last:
    // 100000 - (4096 + 4096 + 1 + 50000) = 41807.
    if (c.length > 0)
      sizes.push_back(c.length - std::min(c.length, [&] {
                        int64_t s = 0;
                        for (int64_t p : c.pushes) s += p;
                        return s;
                      }()));
    for (int64_t size : sizes) {
      for (PCMBuffer& b : node.push(stereo(pushed, size))) out.push_back(std::move(b));
      pushed += size;
    }
    for (PCMBuffer& b : node.flush()) out.push_back(std::move(b));
    EXPECT_EQ(model->batches, c.batches) << c.what;
    const std::vector<float> want = stereo(0, c.length).mono();
    int64_t at = 0;
    for (const PCMBuffer& b : out) {
      EXPECT_EQ(b.sampleRate, SampleRate::kHz48k) << c.what;
      ASSERT_EQ(b.left, b.right) << c.what;
      // The bound on c.length keeps an answer that is too long from reading past the end of want;
      // the count check after the loop then reports it.
      for (size_t i = 0; i < b.left.size() && at + static_cast<int64_t>(i) < c.length; ++i)
        ASSERT_NEAR(b.left[i], want[at + i], 1e-6) << c.what << " at " << at + i;
      at += b.frames();
    }
    EXPECT_EQ(at, c.length) << c.what;
  }
}

TEST(RemoveNoise, FortyTwoSecondsGiveBackThirtyAtOnceAndTheRestAtTheEnd) {
  RemoveNoise node(std::make_shared<IdentityModel>());
  const auto first = node.push(stereo(0, k42s));
  ASSERT_EQ(first.size(), 1u);
  // 1,440,000 frames are the 30 s before the sixth window starts. Everything from that start on,
  // 576000 frames or 12 s, has to wait for the flush.
  EXPECT_EQ(first[0].frames(), 5 * 288000);
  const auto last = node.flush();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].frames(), 576000);
}

TEST(RemoveNoise, RefusesOtherRatesAndPassesModelErrorsOn) {
  RemoveNoise node(std::make_shared<IdentityModel>());
  PCMBuffer slow = stereo(0, 10);
  // Only the rate label changes and the samples stay valid, so a refusal can come from the rate
  // alone.
  slow.sampleRate = *SampleRate::of(44100);
  EXPECT_THROW(node.push(slow), audio_chain::AudioChainError);
  EXPECT_EQ(node.flush().size(), 0u);  // the refused buffer was not taken

  RemoveNoise failing(std::make_shared<FailingModel>());
  // 1000 samples are far less than a window, so the push does not reach the model and its error
  // first shows at the flush.
  EXPECT_TRUE(failing.push(stereo(0, 1000)).empty());
  EXPECT_THROW(failing.flush(), vocalith::SpeechModelError);
}

}  // namespace
}  // namespace speech_nodes

namespace speech_nodes {
namespace {

// Through the model and its own network, on a generated file whose head gives gains of one.
TEST(RemoveNoiseWithMossFormer2, IdentityWeightsGiveBackTheMonoMixForEveryLength) {
  test_support::TempDir dir;
  speech_fixture::MaskerWeightsOptions options;
  options.content = speech_fixture::MaskerContent::kIdentity;
  const std::string weights = (dir / "identity.safetensors").string();
  // The writer returns the layout digest of the file it made; the model accepts the file only when
  // given that same digest.
  const uint64_t layout = speech_fixture::writeMaskerWeights(weights, options);
  auto model = std::make_shared<vocalith::mossformer2::MossFormer2>(weights, layout);
  for (const int64_t length : {int64_t{100000}, int64_t{576000}, int64_t{576001}, k42s}) {
    // An ASSERT that fails in here returns from the lambda only, so the remaining lengths still
    // run. Array failures are held by this scope, which is why check() is called before it ends.
    vocalith::ReportedMLXError::recording([&] {
      // The loaded model is shared by all lengths, but the node is new for each one, so no held
      // samples pass from one length to the next.
      RemoveNoise node(std::make_shared<MossFormer2Model>(model));
      std::vector<PCMBuffer> out = node.push(stereo(0, length));
      for (PCMBuffer& b : node.flush()) out.push_back(std::move(b));
      const std::vector<float> want = stereo(0, length).mono();
      std::vector<float> got;
      for (const PCMBuffer& b : out) {
        EXPECT_EQ(b.sampleRate, SampleRate::kHz48k);
        EXPECT_EQ(b.left, b.right);
        got.insert(got.end(), b.left.begin(), b.left.end());
      }
      // The sizes are compared first because the loop below indexes want by the length of got.
      ASSERT_EQ(got.size(), want.size()) << length;
      // One worst difference is kept instead of a check per sample. The limit is looser than with
      // the plain identity model, as the audio goes through a spectrum and float16 weights here.
      double worst = 0;
      for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
      EXPECT_LT(worst, 1e-4) << length;
      vocalith::ReportedMLXError::check();
    });
  }
}

}  // namespace
}  // namespace speech_nodes
