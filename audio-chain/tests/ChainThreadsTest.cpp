// Chain processors on the branch threads of a parallel graph: each branch's effect units,
// converters and equalizers serve only that branch, and the joined result is the branches' sum.
#include <gtest/gtest.h>

#include <vector>

#include <audio_chain/AudioUnitEffect.h>
#include <audio_chain/Equalizer.h>
#include <audio_chain/Lookahead.h>
#include <audio_chain/Resample.h>
#include <graph/Run.h>

#include "SoxFixture.h"

namespace audio_chain {
namespace {

using namespace literals;
using G = graph::Graph<PCMBuffer>;

G branch(float delayMs, float ratio) {
  return graph::Series(
      G::node(Resample(SampleRate::kHz48k, SampleRate::kHz48k)),
      G::node(AudioUnitEffect("aufx", "1914", "ldsp", {{0, delayMs}})),
      G::node(Lookahead(dynamicEqualizer(1024, {4000_Hz, 12000_Hz}, std::nullopt, -20_dB, ratio,
                                         12_dB, {4000_Hz, 12000_Hz}, 0.5f, 0.001, 0.05))));
}

TEST(ChainThreads, ParallelBranchesJoinToTheSumOfTheirOwnRuns) {
  const PCMBuffer input = testing::noise(48000, 0.5f, 1);
  for (size_t piece : {size_t{512}, size_t{4096}}) {
    const std::vector<PCMBuffer> pieces = testing::split(input, {piece});
    PCMBuffer a = testing::concatenate(graph::run(branch(5, 2), pieces));
    PCMBuffer b = testing::concatenate(graph::run(branch(5, 8), pieces));
    PCMBuffer both =
        testing::concatenate(graph::run(graph::Parallel(branch(5, 2), branch(5, 8)), pieces));
    ASSERT_EQ(both.frames(), input.frames());
    a.join(b);
    EXPECT_EQ(both, a) << piece;
  }
}

}  // namespace
}  // namespace audio_chain
