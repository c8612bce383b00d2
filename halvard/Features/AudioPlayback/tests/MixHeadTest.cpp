// The block cache's rendering, use order and prefetch order, and the play head's reading in
// either direction, over a real source file and frame-exact stretchers.
#include <gtest/gtest.h>

#include <halvard/audio_playback/MixBlockCache.h>
#include <halvard/audio_playback/MixHead.h>
#include <halvard/audio_playback/ScrubPlayer.h>

#include "PlaybackFixtures.h"

namespace halvard::audio_playback {
namespace {

using namespace playback_test;

constexpr int64_t kBlock = MixBlockCache::kBlockFrames;

class MixHeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog = std::make_shared<MixSourceCatalog>();
    // 30 s of the repeated ramp: about 22 blocks.
    layout = MixLayout({segment(Sources::get().ramp(), 0, 30000)}, *catalog);
    // With a single renderer, prefetches are rendered during the call itself, which makes their
    // order easy to check. The background case builds its own cache with two.
    cache = std::make_shared<MixBlockCache>(
        std::make_shared<MixRenderer>(layout, catalog, stepUnits()));
  }
  // Renders one frame without going through the cache under test, so errors in the cache cannot
  // hide in the expected value.
  float oracle(int64_t frame) { return rendered(layout, catalog, frame, 1)[0]; }

  std::shared_ptr<MixSourceCatalog> catalog;
  MixLayout layout;
  std::shared_ptr<MixBlockCache> cache;
};

TEST_F(MixHeadTest, ReadsBackwardsAcrossABlockBorder) {
  // The head starts on the first frame of block 1, so one step back lands on the last frame of
  // block 0 and both blocks are needed.
  auto head = MixHead::make(kBlock, -1, 1, cache, stepUnits());
  EXPECT_EQ(head->headFrame(), kBlock);
  float left[2], right[2];
  head->stretcher().render(left, right, 2);
  EXPECT_FLOAT_EQ(left[0], oracle(kBlock));
  EXPECT_FLOAT_EQ(left[1], oracle(kBlock - 1));
  EXPECT_FLOAT_EQ(right[1], oracle(kBlock - 1));
  EXPECT_TRUE(cache->contains(0));
  EXPECT_TRUE(cache->contains(1));
}

TEST_F(MixHeadTest, FramesOutsideTheMixAreSilenceAndRenderNoBlock) {
  for (double at : {-3000.0, double(layout.frameCount() + 5000)}) {
    auto head = MixHead::make(at, 1, 1, cache, stepUnits());
    // The buffers start at 1, so the silence has to be written, not just left in place.
    std::vector<float> left(100, 1), right(100, 1);
    head->stretcher().render(left.data(), right.data(), 100);
    EXPECT_EQ(left, std::vector<float>(100, 0.0f)) << at;
  }
  EXPECT_TRUE(cache->useOrder().empty());
}

TEST_F(MixHeadTest, KeepsTheSixteenMostRecentlyUsedBlocks) {
  for (int64_t k = 0; k < 16; ++k) cache->block(k);
  cache->block(0);  // most recently used now
  // The cache is full. Using block 0 again made block 1 the oldest, so block 1 is the one that
  // gives way. The use order runs from oldest to newest.
  cache->block(16);
  EXPECT_FALSE(cache->contains(1));
  EXPECT_TRUE(cache->contains(0));
  std::vector<int64_t> expected;
  for (int64_t k = 2; k < 16; ++k) expected.push_back(k);
  expected.push_back(0);
  expected.push_back(16);
  EXPECT_EQ(cache->useOrder(), expected);
  // A block rendered after a backward step has its own samples.
  EXPECT_FLOAT_EQ(cache->block(3).left[17], oracle(3 * kBlock + 17));
}

TEST_F(MixHeadTest, PrefetchesOneBlockAtATimeInTheHeadsOrder) {
  auto head = MixHead::make(100000, -1, 1, cache, stepUnits());
  ASSERT_EQ(cache->useOrder(), std::vector<int64_t>{1});  // primed from frame 102,048 down
  cache->prefetch(*head);
  EXPECT_EQ(cache->useOrder(), (std::vector<int64_t>{1, 0}));  // frame 34,464: ahead
  cache->prefetch(*head);
  EXPECT_EQ(cache->useOrder(), (std::vector<int64_t>{1, 0, 2}));  // frame 165,536: behind
  // Blocks hold 65,536 frames. The order is one block ahead, one behind, then two ahead, which
  // falls before the start of the mix, so nothing is added.
  cache->prefetch(*head);  // the fourth lands on frame −31,072
  EXPECT_EQ(cache->useOrder(), (std::vector<int64_t>{1, 0, 2}));
}

TEST_F(MixHeadTest, WithASecondRendererPrefetchesRenderInTheBackground) {
  auto background =
      std::make_shared<MixBlockCache>(std::make_shared<MixRenderer>(layout, catalog, stepUnits()),
                                      std::make_shared<MixRenderer>(layout, catalog, stepUnits()));
  auto head = MixHead::make(100000, -1, 1, background, stepUnits());
  background->prefetch(*head);
  // 0 is a block number here, not a sign that nothing is going on; the idle state is the one that
  // tests as false below.
  EXPECT_EQ(background->prefetching(), 0);
  // Needing the block waits for it and takes it over.
  EXPECT_FLOAT_EQ(background->block(0).left[34464], oracle(34464));
  EXPECT_FALSE(background->prefetching());
  EXPECT_EQ(background->useOrder(), (std::vector<int64_t>{1, 0}));
  background->prefetch(*head);
  EXPECT_EQ(background->prefetching(), 2);
}

TEST_F(MixHeadTest, AHeadStartsAtItsFrameAndPlaysAtItsSpeed) {
  auto head = MixHead::make(48000, -1, 2, cache, stepUnits());
  float left[4], right[4];
  head->stretcher().render(left, right, 4);
  // At speed 2 backwards the head reads frames 48,000, 47,998, 47,996 and 47,994.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(left[i], oracle(48000 - 2 * i)) << i;
}

TEST_F(MixHeadTest, ASingleClickPlaysA100MsSnippetThenFallsSilent) {
  ScrubPlayer scrub(cache, stepUnits());
  ASSERT_TRUE(scrub.motion.add(1000, 0));
  // These are the 100 ms at 48 frames per millisecond. The count is used up by the length of each
  // render.
  scrub.snippetFramesLeft = 4800;
  scrub.rateControl.rate = 1;
  scrub.startVoice(48000, 1, 1);
  std::vector<float> left(256), right(256);
  int64_t sounding = 0;
  for (int pass = 0; pass < 40; ++pass) {
    scrub.render(left.data(), right.data(), 256, pass * 256 / 48.0);
    for (int i = 0; i < 256; ++i) {
      if (left[i] != 0) sounding = pass * 256 + i + 1;
    }
    if (pass == 0) {
      // Fading in across the first render.
      EXPECT_NEAR(left[0], oracle(48000) / 256, 1e-6);
      EXPECT_NEAR(left[255], oracle(48255), 1e-6);
    }
    if (pass == 18) {
      EXPECT_NEAR(left[255], 0, 1e-6);  // the fade out of the last render
    }
  }
  // Render 19 ends the snippet with a gain of 0 on its last frame, so the last sounding frame is
  // the one before it.
  EXPECT_EQ(sounding, 19 * 256 - 1);
  EXPECT_TRUE(scrub.isSilent());
}

TEST_F(MixHeadTest, AVoiceTooFarAheadOfThePlayheadRestartsThereInFrames) {
  struct Case {
    double aheadMs;
    double headFrame;
  };
  // Moves every 16 ms at real time: the playhead is at 1032 ms at host 32.
  for (const Case c : {Case{60, 1032 * 48.0}, Case{40, 1072 * 48.0}}) {
    ScrubPlayer scrub(cache, stepUnits());
    scrub.motion.add(1000, 0);
    scrub.motion.add(1016, 16);
    scrub.motion.add(1032, 32);
    scrub.startVoice((1032 + c.aheadMs) * 48, 1, 1);
    // Calling decide without rendering leaves the head where it is unless the voice is restarted.
    // At 60 ms ahead it restarts at the playhead, frame 49,536; at 40 ms it stays at frame 51,456.
    scrub.decide(32, 256 / 48.0);
    ASSERT_TRUE(scrub.voice);
    EXPECT_EQ(scrub.voice->headFrame(), c.headFrame) << c.aheadMs;
  }
}

TEST_F(MixHeadTest, DraggingBackwardsTurnsTheVoiceWithACrossfade) {
  ScrubPlayer scrub(cache, stepUnits());
  scrub.startVoice(96000, 1, 1);
  // startVoice leaves the gain at 0, and a silent voice would be dropped on the turn instead of
  // fading out.
  scrub.gain = 1;
  std::vector<float> left(256), right(256);
  double host = 0, time = 2000;
  for (int i = 0; i < 8; ++i) scrub.motion.add(time -= 8, host += 16);  // 0.5 × real time
  scrub.render(left.data(), right.data(), 256, host);
  ASSERT_TRUE(scrub.voice);
  EXPECT_EQ(scrub.voice->direction(), -1);
  ASSERT_TRUE(scrub.fadingVoice);
  // The fade lasts 480 frames and the render that began it has already used 256, so 224 remain.
  EXPECT_EQ(scrub.fadingVoice->framesLeft, 480 - 256);
}

}  // namespace
}  // namespace halvard::audio_playback
