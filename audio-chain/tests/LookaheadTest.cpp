/*
 * Drives the Lookahead adapter with nodes that return their input, so the expected output is the
 * input itself, whatever piece sizes are pushed. Audio goes in through push, which returns the
 * strides that are already complete, and flush pads the rest and returns the tail. The identity
 * node also records its calls, which lets the edge cases check window and padding sizes exactly.
 * The remaining cases cover refused buffers, errors thrown by the node and invalid node settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Lookahead.h>

#include "SoxFixture.h"
#include "TestWindowed.h"

namespace audio_chain {
namespace {

using testing::Identity;
using testing::StftPassThrough;

PCMBuffer silence(int64_t frames) {
  return PCMBuffer(std::vector<float>(static_cast<size_t>(frames), 0.0f), SampleRate::kHz48k);
}

PCMBuffer noise(int64_t frames, unsigned seed) { return testing::noise(frames, 1, seed); }

std::vector<int64_t> lengths(const std::vector<PCMBuffer>& buffers) {
  std::vector<int64_t> out;
  for (const PCMBuffer& b : buffers) out.push_back(b.frames());
  return out;
}

// Pushes `input` in pieces of the given sizes (repeating the list), then flushes; returns the
// concatenated output.
template <class Node>
PCMBuffer runSplit(Lookahead<Node> adapter, const PCMBuffer& input, std::vector<int64_t> sizes) {
  // The result keeps the default buffer's rate, so the rate of the adapter's own buffers is
  // checked separately as they arrive.
  PCMBuffer out;
  auto append = [&](std::vector<PCMBuffer> bs) {
    for (PCMBuffer& b : bs) {
      EXPECT_EQ(b.sampleRate, SampleRate::kHz48k);
      out.left.insert(out.left.end(), b.left.begin(), b.left.end());
      out.right.insert(out.right.end(), b.right.begin(), b.right.end());
    }
  };
  size_t at = 0;
  // k advances even when a piece is empty, so a size of 0 pushes an empty buffer and the loop
  // moves on. The list needs at least one positive size, or the loop never ends.
  for (size_t k = 0; at < input.left.size(); ++k) {
    size_t n =
        std::min<size_t>(static_cast<size_t>(sizes[k % sizes.size()]), input.left.size() - at);
    PCMBuffer piece(std::vector<float>(input.left.begin() + at, input.left.begin() + at + n),
                    std::vector<float>(input.right.begin() + at, input.right.begin() + at + n),
                    SampleRate::kHz48k);
    append(adapter.push(std::move(piece)));
    at += n;
  }
  append(adapter.flush());
  return out;
}

// The splits cover one whole push, single frames, empty pushes, and pieces that end just before,
// on and after a multiple of 4096 (4095, 4096, 8193).
const std::vector<std::vector<int64_t>> kSplits = {
    {10007}, {1}, {7}, {1024}, {4095, 1, 4097}, {0, 300, 0, 2}, {2, 3, 5, 8, 13, 21, 34, 55, 89}};

TEST(LookaheadSplits, OutputEqualsInputFrameForFrameForAnySplit) {
  // 10007 is prime, so with strides longer than one frame the last stride is always partial and
  // flush has to trim it.
  const PCMBuffer input = noise(10007, 3);
  // The third node has a lead-in that is no multiple of its stride: 200 = 3 * 64 + 8, so the cut
  // falls inside the fourth stride. The fourth has the same mismatch between stride and lookahead.
  for (const Identity& node :
       {Identity{1, 0, 0}, Identity{480, 960, 0}, Identity{64, 0, 200}, Identity{100, 37, 0}}) {
    for (const auto& split : kSplits) {
      // The lead-in zeros come back first and are exactly what the adapter drops.
      ASSERT_EQ(runSplit(Lookahead<Identity>(node), input, split), input)
          << "stride " << node.strideFrames << " split " << split[0];
    }
  }
}

TEST(LookaheadSplits, StftNodeGivesItsInputBackAlignedAndIdenticalForEverySplit) {
  const PCMBuffer input = noise(10007, 4);
  // The overlapping transforms round, so the reference is compared with the input within a
  // tolerance, but the splits must then equal the reference exactly: piece sizes may not change a
  // single bit.
  const PCMBuffer reference = runSplit(Lookahead(StftPassThrough(1024)), input, {10007});
  ASSERT_EQ(reference.frames(), input.frames());
  float worst = 0;
  for (size_t i = 0; i < input.left.size(); ++i) {
    worst = std::max({worst, std::fabs(reference.left[i] - input.left[i]),
                      std::fabs(reference.right[i] - input.right[i])});
  }
  EXPECT_LT(worst, 2e-6f);
  for (const auto& split : kSplits) {
    ASSERT_EQ(runSplit(Lookahead(StftPassThrough(1024)), input, split), reference) << split[0];
  }
}

TEST(LookaheadEdges, ShortStreamComesOutAtTheFlushFromOnePaddedWindow) {
  Identity node{480, 960, 0};
  Lookahead adapter(node);
  EXPECT_TRUE(adapter.push(silence(100)).empty());
  EXPECT_EQ(lengths(adapter.flush()), (std::vector<int64_t>{100}));
  ASSERT_EQ(node.calls->size(), 1u);
  // The window is stride plus lookahead, 480 + 960 = 1440. With 100 real frames, 1340 are padding,
  // and the output is cut back to the 100 that were pushed.
  EXPECT_EQ((*node.calls)[0].window, 1440);
  EXPECT_EQ((*node.calls)[0].padding, 1340);
}

TEST(LookaheadEdges, LeadInStridesAreDroppedAndTheTailIsPadded) {
  Identity node{1024, 3072, 3072};
  Lookahead adapter(node);
  // The 3072 lead-in zeros go in front, so 13072 frames are queued. Windows of 4096 fit 9 times at
  // steps of 1024; the first 3 strides are lead-in and are dropped, leaving 6 * 1024 = 6144.
  EXPECT_EQ(lengths(adapter.push(silence(10000))), (std::vector<int64_t>{6144}));
  EXPECT_EQ(node.calls->size(), 9u);
  EXPECT_EQ(lengths(adapter.flush()), (std::vector<int64_t>{1024, 1024, 1024, 784}));
  ASSERT_EQ(node.calls->size(), 13u);
  std::vector<int64_t> paddings;
  for (size_t i = 9; i < 13; ++i) paddings.push_back((*node.calls)[i].padding);
  // After nine strides 13072 - 9216 = 3856 frames remain, 240 short of a window. Each further
  // stride uses up 1024 more, so the padding grows by 1024 until the last 784 frames are out.
  EXPECT_EQ(paddings, (std::vector<int64_t>{240, 1264, 2288, 3312}));
  EXPECT_TRUE(adapter.flush().empty());
}

TEST(LookaheadEdges, FlushWithoutInputGivesNothing) {
  // With a lead-in, the queued zeros alone must not count as audio to flush.
  for (int64_t leadIn : {0, 3072}) {
    Lookahead adapter(Identity{1024, 3072, leadIn});
    EXPECT_TRUE(adapter.flush().empty());
  }
}

TEST(LookaheadErrors, RefusedBuffersLeaveNoTrace) {
  Lookahead adapter(Identity{4, 0, 0});
  PCMBuffer at44 = noise(10, 1);
  at44.sampleRate = *SampleRate::of(44100);
  try {
    adapter.push(at44);
    FAIL();
  } catch (const AudioChainError& e) {
    EXPECT_EQ(e, AudioChainError::wrongSampleRate(*SampleRate::of(44100), SampleRate::kHz48k));
  }
  // Had the three left samples been queued before the refusal, they would show up ahead of the
  // good samples below.
  EXPECT_THROW(adapter.push(PCMBuffer({1, 2, 3}, {1}, SampleRate::kHz48k)), AudioChainError);
  PCMBuffer good = noise(10, 2);
  std::vector<PCMBuffer> out = adapter.push(good);
  std::vector<PCMBuffer> rest = adapter.flush();
  // Ten frames at stride 4 give 8 from push and the last 2 from flush.
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(rest.size(), 1u);
  out[0].left.insert(out[0].left.end(), rest[0].left.begin(), rest[0].left.end());
  EXPECT_EQ(out[0].left, good.left);
}

TEST(LookaheadErrors, NodeErrorsPassThroughAndBadStridesAreRefused) {
  Identity failing{4, 0, 0};
  failing.failOnCall = 1;
  Lookahead adapter(failing);
  EXPECT_THROW(adapter.push(silence(16)), std::runtime_error);
  // A stride of 0 would never advance through the input, so it is refused at construction, as is a
  // negative lead-in.
  EXPECT_THROW(Lookahead(Identity{0, 4, 0}), std::invalid_argument);
  EXPECT_THROW(Lookahead(Identity{4, 0, -1}), std::invalid_argument);
}

}  // namespace
}  // namespace audio_chain
