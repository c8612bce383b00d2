/*
 * Runs graphs of audio nodes over takes made by sox and checks what graph::run promises: output
 * that doesn't depend on how the input is split, errors that end the run, and cancellation that
 * reaches both branches. The fixture renders a half-second take and the same take scaled by 0.75,
 * the overall gain of the graph chain() builds. ApplyGain counts the buffers it sees, and DropLast
 * returns one buffer too few to upset a parallel join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stop_token>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Lookahead.h>
#include <audio_chain/PCMBuffer.h>
#include <graph/Run.h>

#include "SoxFixture.h"
#include "TestWindowed.h"

namespace audio_chain {
namespace {

using graph::Graph;
using graph::Parallel;
using graph::Series;
using testing::concatenate;
using testing::split;
using testing::StftPassThrough;
using G = Graph<PCMBuffer>;

struct ApplyGain {
  using Item = PCMBuffer;
  Gain gain;
  // Shared, so the copies placed in a graph count into the same number as the caller's ApplyGain,
  // which the cancellation test reads afterwards.
  std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
  void process(PCMBuffer& b) {
    ++*seen;
    b *= gain;
  }
};

// Holds every buffer back one push and drops the last one: one output fewer than inputs.
struct DropLast {
  using Item = PCMBuffer;
  std::optional<PCMBuffer> held;
  std::vector<PCMBuffer> push(PCMBuffer b) {
    std::vector<PCMBuffer> out;
    if (held) out.push_back(std::move(*held));
    held = std::move(b);
    return out;
  }
  std::vector<PCMBuffer> flush() { return {}; }
};

// Series(Parallel(×0.5, Series(×0.5, ×0.5)), STFT pass-through): ×0.75 overall.
G chain(ApplyGain a = {Gain{0.5f}}, ApplyGain b = {Gain{0.5f}}) {
  // The branches of Parallel are summed: 0.5 + 0.5 × 0.5 = 0.75.
  return Series(Parallel(G::node(a), Series(G::node(b), G::node(ApplyGain{Gain{0.5f}}))),
                G::node(Lookahead(StftPassThrough(1024))));
}

class AudioGraphOverWav : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.sox(
        "-n -r 48000 -c 2 -b 32 -e floating-point in.wav synth 0.5 sine 440 sine 1000 "
        "vol 0.8");
    folder_.sox("in.wav -b 32 -e floating-point expected.wav vol 0.75");
    input_ = testing::readFloatWav(folder_.path("in.wav"));
    expected_ = testing::readFloatWav(folder_.path("expected.wav"));
    ASSERT_EQ(input_.frames(), 24000);
    ASSERT_EQ(expected_.frames(), 24000);
  }
  testing::SoxFolder folder_;
  PCMBuffer input_;
  PCMBuffer expected_;
};

TEST_F(AudioGraphOverWav, SamplesAreTheSameHoweverTheInputIsSplit) {
  // One piece of 24000 frames serves as the reference. Other splits must match it bit for bit,
  // while the comparison with sox needs a tolerance.
  PCMBuffer reference = concatenate(graph::run(chain(), split(input_, {24000})));
  ASSERT_EQ(reference.frames(), input_.frames());
  float worst = 0;
  for (size_t i = 0; i < reference.left.size(); ++i) {
    worst = std::max({worst, std::fabs(reference.left[i] - expected_.left[i]),
                      std::fabs(reference.right[i] - expected_.right[i])});
  }
  EXPECT_LT(worst, 1e-5f);  // sox's own arithmetic is 32-bit integer
  for (const std::vector<size_t>& sizes :
       std::vector<std::vector<size_t>>{{4096}, {1000}, {7}, {1, 4095, 333, 9000}}) {
    EXPECT_EQ(concatenate(graph::run(chain(), split(input_, sizes))), reference) << sizes[0];
  }
}

TEST_F(AudioGraphOverWav, ABranchThatRefusesItsInputEndsTheRun) {
  folder_.sox("in.wav -r 44100 in44.wav");
  PCMBuffer at44 = testing::readFloatWav(folder_.path("in44.wav"));
  // ApplyGain takes any rate, so the refusal comes from the STFT branch alone.
  G g = Parallel(G::node(ApplyGain{Gain{1}}), G::node(Lookahead(StftPassThrough(1024))));
  try {
    graph::run(g, split(at44, {4096}));
    FAIL();
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e, AudioChainError::wrongSampleRate(*SampleRate::of(44100), SampleRate::kHz48k));
  }
}

TEST_F(AudioGraphOverWav, BranchesReturningDifferentCountsEndTheRun) {
  G g = Parallel(G::node(ApplyGain{Gain{1}}), G::node(DropLast{}));
  std::vector<PCMBuffer> pieces = split(input_, {4096});
  graph::ArrayStream<PCMBuffer> stream(pieces);
  // 24000 frames make five pieces of 4096 and one of 3520. DropLast gives back five of them, so
  // 20480 frames are expected before the error.
  int64_t frames = 0;
  try {
    graph::run(g, stream, [&](PCMBuffer b) { frames += b.frames(); });
    FAIL();
  } catch (const graph::GraphError& e) {
    EXPECT_EQ(e, graph::GraphError::parallelPartsReturnedDifferentCounts());
  }
  // Every pair joined before the end still came out: all pieces but the last.
  EXPECT_EQ(frames, input_.frames() - pieces.back().frames());
}

TEST_F(AudioGraphOverWav, CancellationStopsEveryBranch) {
  ApplyGain a{Gain{0.5f}}, b{Gain{0.5f}};
  std::stop_source source;
  std::vector<PCMBuffer> pieces = split(input_, {480});
  graph::ArrayStream<PCMBuffer> stream(pieces);
  int outputs = 0;
  EXPECT_THROW(graph::run(
                   chain(a, b), stream,
                   [&](PCMBuffer) {
                     if (++outputs == 5) source.request_stop();
                   },
                   source.get_token()),
               graph::CancellationError);
  // The input is 50 pieces of 480 frames. The stop comes with the fifth output, so the gain nodes
  // must not have seen all 50, and equal counts show that neither branch ran ahead.
  EXPECT_LT(*a.seen, static_cast<int>(pieces.size()));
  EXPECT_EQ(*a.seen, *b.seen);
}

}  // namespace
}  // namespace audio_chain
