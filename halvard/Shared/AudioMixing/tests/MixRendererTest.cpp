/*
 * Renders layouts into memory and compares the samples, either with a second render or with values
 * worked out from a constant 0.75 source. A renderer keeps its position between calls, so the
 * tests vary block sizes and seeks and expect the output to depend on the position alone. Sources
 * come through a shared catalog, and one that cannot be opened turns up in failure() while the
 * rendering goes on.
 */
#include <gtest/gtest.h>

#include "MixFixtures.h"
#include "MixSegments.h"
#include "halvard/audio_mixing/MixRenderer.h"

namespace halvard::audio_mixing {
namespace {

using mix_test::Fixtures;

using mix_segments::seg;

// The blocks of one renderBlocks call joined together, one float per frame and channel.
struct Rendered {
  std::vector<float> left, right;
};

// Renders `counts` blocks one after the other from a fresh renderer.
Rendered renderBlocks(MixRenderer& renderer, std::initializer_list<int64_t> counts) {
  Rendered out;
  for (int64_t n : counts) {
    // Samples are clamped to 1, so 9 cannot come out of a mix: a frame that render() leaves
    // unwritten shows up in the comparisons.
    std::vector<float> left(n, 9.0f), right(n, 9.0f);
    renderer.render(left.data(), right.data(), n);
    out.left.insert(out.left.end(), left.begin(), left.end());
    out.right.insert(out.right.end(), right.begin(), right.end());
  }
  return out;
}

// The voiceover enters at 30 ms, frame 1440, and the system audio at 100 ms, frame 4800. Both
// starts fall inside a block, the second one in the middle block of the 4096, 4096, 1808 split, so
// clip starts are tested away from block edges.
TEST(MixRenderer, BlocksOfAnySizeGiveTheSameSamples) {
  const auto& f = Fixtures::get();
  auto catalog = std::make_shared<MixSourceCatalog>();
  const std::vector<AudioMixSegment> segments = {
      seg(f.path("noise.wav"), AudioMixTrack::microphone, 1000, 3000, 0, 1, 0.5),
      seg(f.path("five.wav"), AudioMixTrack::voiceover, 0, std::nullopt, 30, 1, 0.8),
      seg(f.path("noise.flac"), AudioMixTrack::systemAudio, 0, std::nullopt, 100, 1, 0.3)};
  MixLayout layout(segments, *catalog);
  MixRenderer once(layout, catalog);
  MixRenderer thrice(layout, catalog);
  auto a = renderBlocks(once, {10000});
  auto b = renderBlocks(thrice, {4096, 4096, 1808});
  // Exact equality, with no tolerance: the split into blocks must not change even the rounding.
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(once.position(), 10000);
  EXPECT_FALSE(once.failure());

  // A seek into the middle plays on as if it had rendered up to there.
  MixRenderer sought(layout, catalog);
  // 6000 lies inside all three clips and is no block boundary of the renders above. The 4000
  // frames from there reach the same end, frame 10000.
  sought.seek(6000);
  auto c = renderBlocks(sought, {4000});
  EXPECT_EQ(std::vector<float>(a.left.begin() + 6000, a.left.end()), c.left);
  // A negative position becomes 0. The same renderer then has to repeat the whole output, so
  // nothing of its earlier reading may linger.
  sought.seek(-100);
  EXPECT_EQ(sought.position(), 0);
  EXPECT_EQ(renderBlocks(sought, {10000}).left, a.left);

  MixRenderer empty(MixLayout::empty(), catalog);
  auto silence = renderBlocks(empty, {5000});
  // The buffers held 9 before, so the zeros were written by render(), and the position moves on
  // even without clips.
  EXPECT_EQ(silence.left, std::vector<float>(5000, 0.0f));
  EXPECT_EQ(empty.position(), 5000);
}

TEST(MixRenderer, RampsSoundOnlyInsideTheClipAndLoudSumsClamp) {
  const auto& f = Fixtures::get();
  auto catalog = std::make_shared<MixSourceCatalog>();
  // 0.75 everywhere; a cut inside the source ramps in from 0 and fades out over 240 frames.
  MixLayout ramped(
      {seg(f.path("dc.wav"), AudioMixTrack::microphone, 1000, 1000 + 1000.0 / 48, 1000.0 / 48)},
      *catalog);
  // 1000.0 / 48 ms is 1000 frames, so the clip covers frames 1000 to 1999 and takes its sound from
  // one second into the source. The sample checks below hold for just this placement, so it is
  // asserted first.
  ASSERT_EQ(ramped.clips().size(), 1u);
  ASSERT_EQ(ramped.clips()[0].startFrame, 1000);
  ASSERT_EQ(ramped.clips()[0].rampInFrames, 240);
  ASSERT_EQ(ramped.clips()[0].fadeOutFrames, 240);
  MixRenderer renderer(ramped, catalog);
  auto out = renderBlocks(renderer, {4096});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  for (int i = 2000; i < 4096; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  // The gain is taken at the middle of a frame: the first of 240 ramp frames gets 0.5 / 240, not
  // 0, and frame 1240 is the first at full volume. The fade mirrors this, which puts 0.5 / 240 on
  // the last frame, 1999.
  EXPECT_FLOAT_EQ(out.left[1000], 0.75f * (0.5f / 240));
  EXPECT_FLOAT_EQ(out.left[1240], 0.75f);
  EXPECT_FLOAT_EQ(out.left[1999], 0.75f * (0.5f / 240));
  EXPECT_FLOAT_EQ(out.right[1999], 0.75f * (0.5f / 240));

  // Two full-scale clips on two tracks: 1.5 is clamped to 1.
  MixLayout loud({seg(f.path("dc.wav"), AudioMixTrack::microphone, 0, std::nullopt, 0),
                  seg(f.path("dc.wav"), AudioMixTrack::voiceover, 0, std::nullopt, 0)},
                 *catalog);
  MixRenderer sum(loud, catalog);
  auto clamped = renderBlocks(sum, {2000});
  EXPECT_EQ(clamped.left[1000], 1.0f);
  EXPECT_EQ(clamped.right[1999], 1.0f);
}

TEST(MixRenderer, AStretchedClipPlaysItsSourceAtItsSpeed) {
  const auto& f = Fixtures::get();
  auto catalog = std::make_shared<MixSourceCatalog>();
  // Seeking into a speed-2 clip lines up with rendering from the start.
  MixLayout layout({seg(f.path("noise.wav"), AudioMixTrack::microphone, 0, 8000, 0, 2)}, *catalog);
  // 8000 ms of source at speed 2 fill 4 s, or 192000 frames, so the 48000 rendered here stay
  // inside the clip.
  MixRenderer fromStart(layout, catalog);
  auto whole = renderBlocks(fromStart, {48000});
  MixRenderer sought(layout, catalog);
  sought.seek(24000);
  // Covers frames 24000 to 47999. The comparison drops the first 2000, so it starts at frame 26000
  // of the whole render.
  auto tail = renderBlocks(sought, {24000});
  // The time-domain engine places its output to within a few milliseconds, not to the frame;
  // a missed latency (1024 frames) or pre-roll (2400) would show.
  const int lag = mix_test::bestLag(std::vector<float>(tail.left.begin() + 2000, tail.left.end()),
                                    whole.left, 26000, 200);
  EXPECT_LE(std::abs(lag), 256);
  EXPECT_FALSE(fromStart.failure());
}

TEST(MixRenderer, AMissingSourceIsSilentAndReportedOnce) {
  const auto& f = Fixtures::get();
  const auto gone = f.dir() / "gone.wav";
  const auto alsoGone = f.dir() / "also-gone.wav";
  // Copies are deleted in place of the shared noise.wav, which other tests still need. They must
  // exist until the layout has taken their durations.
  std::filesystem::copy_file(f.path("noise.wav"), gone,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(f.path("noise.wav"), alsoGone,
                             std::filesystem::copy_options::overwrite_existing);
  auto catalog = std::make_shared<MixSourceCatalog>();
  MixLayout layout({seg(gone.string(), AudioMixTrack::microphone, 0, std::nullopt, 0),
                    seg(alsoGone.string(), AudioMixTrack::voiceover, 0, std::nullopt, 50),
                    seg(f.path("dc.wav"), AudioMixTrack::systemAudio, 0, std::nullopt, 0, 1, 0.5)},
                   *catalog);
  std::filesystem::remove(gone);
  std::filesystem::remove(alsoGone);
  // A fresh catalog opens the sources again, as a new renderer of a player would.
  auto fresh = std::make_shared<MixSourceCatalog>();
  MixRenderer renderer(layout, fresh);
  auto out = renderBlocks(renderer, {4096});
  // The second missing clip starts at 50 ms, frame 2400, inside the same block, yet the message
  // still names the first.
  EXPECT_EQ(renderer.failure(), "Cannot read the audio of " + gone.string() + ": no such file");
  // 0.75 at volume 0.5 is 0.375, exact in a float. At frame 3000 both missing clips would be
  // sounding, so the value shows that they add nothing.
  EXPECT_EQ(out.left[3000], 0.375f) << "the other clip still sounds";
  EXPECT_EQ(renderer.position(), 4096);
}

}  // namespace
}  // namespace halvard::audio_mixing
