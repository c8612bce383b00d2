/*
 * Checks how segments turn into clips, using a table of made-up durations in place of media files,
 * so nothing is opened or decoded. One test compares the clips of worked examples field by field
 * and in order; the other compares the error text of segments that must be refused. Times go in as
 * milliseconds and come out as frames at 48 per millisecond, which lets the expected numbers be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MixSegments.h"
#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixLayout.h"

namespace halvard::audio_mixing {
namespace {

using Track = AudioMixTrack;

using mix_segments::seg;

// The clip fields that matter in a case: start, length, source start, start volume, volume,
// ramp-in and fade-out.
struct Expected {
  int64_t startFrame;
  int64_t frameCount;
  double sourceStartSeconds;
  float startVolume;
  float volume;
  int64_t rampInFrames;
  int64_t fadeOutFrames;
  // Rows for microphone clips can leave this out; a clip on another track has to name it.
  Track track = Track::microphone;
};

// One row of the table: the segments given and the clips expected, in the order the layout must
// return them.
struct Case {
  const char* name;
  std::vector<AudioMixSegment> segments;
  std::vector<Expected> clips;
  // A row states the length itself where that is worth pinning down, such as 0 for a layout
  // without clips or 3600000 for the repeated music.
  int64_t frameCount = -1;  // -1: the end of the last clip
};

// Source lengths in seconds, keyed by the path a segment names. A path without an entry, such as
// "gone" below, is refused as "not open".
const std::map<std::string, double> kDurations = {
    {"ten", 10.0}, {"music", 30.0}, {"click", 0.2}, {"long", 100.0}};

// Ramps appear where a cut leaves the source's own edges: 240 frames in when it starts after the
// source's beginning, 240 out when it stops before its end. For the first row, 500 ms * 48 gives
// start frame 24000, and 2000 ms of source at speed 2 lasts 1000 ms, or 48000 frames. A clip too
// short for both ramps shares its length between them, 150 and 150 of 300 frames.
TEST(MixLayout, PlacesTheWorkedExamples) {
  // The overlap rows: the first clip ends at frame 48000 and the second is 10000 frames long from
  // source frame 50000. Inserted at 47000 it loses the 1000 overlapping frames and starts at
  // 48000, source frame 51000. Inserted at 43000 it overlaps by 5000 but loses at most 30 %, 3000
  // frames, so it starts at 46000 with 7000 left. In the continuation row the second cut goes on
  // where the first stopped, in source and mix alike, so a 96-frame ramp from 0.5 to 1 replaces
  // fade and ramp-in.
  const Case cases[] = {
      {"a speed-2 cut inside its source ramps in and fades out",
       {seg("ten", Track::microphone, 1000, 3000, 500, 2)},
       {{24000, 48000, 1.0, 0, 1, 240, 240}}},
      {"the whole source at speed 2 has no ramps",
       {seg("ten", Track::microphone, 0, std::nullopt, 500, 2)},
       {{24000, 240000, 0.0, 1, 1, 0, 0}}},
      {"an insert 1000 ms before the mix starts skips its first second",
       {seg("ten", Track::microphone, 0, std::nullopt, -1000)},
       {{0, 432000, 1.0, 0, 1, 240, 0}}},
      {"a cut that ends before the mix starts makes no clip",
       {seg("ten", Track::microphone, 0, 1000, -2000)},
       {},
       0},
      {"toMs beyond the source is the source's end; fromMs beyond it makes nothing",
       {seg("ten", Track::voiceover, 9000, 20000, 0),
        seg("ten", Track::voiceover, 10000, 12000, 0)},
       {{0, 48000, 9.0, 0, 1, 240, 0, Track::voiceover}}},
      {"30 s of music repeated to 75 s",
       {seg("music", Track::backgroundMusic, 0, std::nullopt, 0, 1, 1, 75000)},
       {{0, 1440000, 0, 1, 1, 0, 0, Track::backgroundMusic},
        {1440000, 1440000, 0, 1, 1, 0, 0, Track::backgroundMusic},
        {2880000, 720000, 0, 1, 1, 0, 240, Track::backgroundMusic}},
       3600000},
      {"a continuation joins without a fade and ramps between volumes",
       {seg("ten", Track::microphone, 0, 2000, 0, 1, 0.5),
        seg("ten", Track::microphone, 2000, 4000, 2000, 1, 1)},
       {{0, 96000, 0, 0.5, 0.5, 0, 0}, {96000, 96000, 2.0, 0.5, 1, 96, 240}}},
      {"a 2 ms gap in the mix is not a continuation",
       {seg("ten", Track::microphone, 0, 2000, 0, 1, 0.5),
        seg("ten", Track::microphone, 2000, 4000, 2002, 1, 1)},
       {{0, 96000, 0, 0.5, 0.5, 0, 240}, {96096, 96000, 2.0, 0, 1, 240, 240}}},
      {"an overlap of 1,000 frames is trimmed whole",
       {seg("long", Track::microphone, 0, 1000, 0),
        seg("long", Track::microphone, 50000.0 / 48, 50000.0 / 48 + 10000.0 / 48, 47000.0 / 48)},
       {{0, 48000, 0, 1, 1, 0, 240}, {48000, 9000, 51000.0 / 48000, 0, 1, 240, 240}}},
      {"an overlap of 5,000 frames is trimmed by at most 30 %",
       {seg("long", Track::microphone, 0, 1000, 0),
        seg("long", Track::microphone, 50000.0 / 48, 50000.0 / 48 + 10000.0 / 48, 43000.0 / 48)},
       {{0, 48000, 0, 1, 1, 0, 240}, {46000, 7000, 53000.0 / 48000, 0, 1, 240, 240}}},
      {"clicks at one frame overlap freely and are never joined",
       {seg("click", Track::mouseClick, 0, 100, 0), seg("click", Track::mouseClick, 0, 100, 0)},
       {{0, 4800, 0, 1, 1, 0, 240, Track::mouseClick},
        {0, 4800, 0, 1, 1, 0, 240, Track::mouseClick}}},
      {"a 300-frame clip gets 150 frames of each ramp",
       {seg("ten", Track::microphone, 1000, 1000 + 300.0 / 48, 0)},
       {{0, 300, 1.0, 0, 1, 150, 150}}},
      {"clips starting together come in track order",
       {seg("click", Track::mouseClick, 0, std::nullopt, 0),
        seg("music", Track::backgroundMusic, 0, 1000, 0), seg("ten", Track::voiceover, 0, 1000, 0),
        seg("ten", Track::externalDevice, 0, 1000, 0), seg("ten", Track::systemAudio, 0, 1000, 0),
        seg("ten", Track::microphone, 0, 1000, 0)},
       {{0, 48000, 0, 1, 1, 0, 240, Track::microphone},
        {0, 48000, 0, 1, 1, 0, 240, Track::systemAudio},
        {0, 48000, 0, 1, 1, 0, 240, Track::externalDevice},
        {0, 48000, 0, 1, 1, 0, 240, Track::voiceover},
        {0, 48000, 0, 1, 1, 0, 240, Track::backgroundMusic},
        {0, 9600, 0, 1, 1, 0, 0, Track::mouseClick}}},
      {"silent segments and speeds beyond 1/32...32 make no clip",
       {seg("ten", Track::microphone, 0, 1000, 0, 1, 0),
        seg("ten", Track::voiceover, 0, 1000, 0, 40),
        seg("ten", Track::voiceover, 0, 1000, 0, 0.01)},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixLayout layout(c.segments, kDurations);
    // Fatal on purpose: the loop below indexes the layout's clips by the expected count.
    ASSERT_EQ(layout.clips().size(), c.clips.size());
    int64_t end = 0;
    for (size_t i = 0; i < c.clips.size(); ++i) {
      SCOPED_TRACE(i);
      const MixClip& clip = layout.clips()[i];
      const Expected& e = c.clips[i];
      EXPECT_EQ(clip.startFrame, e.startFrame);
      EXPECT_EQ(clip.frameCount, e.frameCount);
      // Source starts are seconds worked out in floating point, so they get a tolerance, 1e-9 s
      // being far below the 1/48000 s of a frame. Frame counts and volumes must match exactly.
      EXPECT_NEAR(clip.sourceStartSeconds, e.sourceStartSeconds, 1e-9);
      EXPECT_EQ(clip.startVolume, e.startVolume);
      EXPECT_EQ(clip.volume, e.volume);
      EXPECT_EQ(clip.rampInFrames, e.rampInFrames);
      EXPECT_EQ(clip.fadeOutFrames, e.fadeOutFrames);
      EXPECT_EQ(clip.track, e.track);
      // The maximum is needed because clips are ordered by start and not by end: in the
      // track-order row the last clip is the 9600-frame click, while the others run to 48000.
      end = std::max(end, clip.endFrame());
    }
    EXPECT_EQ(layout.frameCount(), c.frameCount >= 0 ? c.frameCount : end);
  }
  // No segments at all must compare equal to the ready-made empty layout.
  EXPECT_EQ(MixLayout({}, kDurations), MixLayout::empty());
}

// The exact message is compared, so it also tells which check fired and for which segment.
TEST(MixLayout, RefusesTheFirstBadSegment) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The row with three segments has two faults, speed -1 in the second and volume 2 in the third;
  // the speed message proves that the earlier segment is reported. NaN has rows of its own because
  // it fails every ordered comparison, so a plain test for "too small" or "too large" would let it
  // pass. The two repeat rows guard against a layout that would grow huge or loop without
  // advancing: at 1e14 ms, a pass of 1e-9 ms at speed 32 is lost in the rounding of a double.
  const struct {
    std::vector<AudioMixSegment> segments;
    std::string description;
  } cases[] = {
      {{seg("ten", Track::microphone, 0, {}, 0, 0)},
       "Invalid audio segment: speed must be greater than 0"},
      {{seg("ten", Track::microphone, 0, {}, 0, nan)},
       "Invalid audio segment: speed must be greater than 0"},
      {{seg("ten", Track::microphone, 0, {}, 0, 1, 1.0001)},
       "Invalid audio segment: volume must be 0...1"},
      {{seg("ten", Track::microphone, 0, {}, 0, 1, 1), seg("ten", Track::voiceover, 0, {}, 0, -1),
        seg("ten", Track::voiceover, 0, {}, 0, 1, 2)},
       "Invalid audio segment: speed must be greater than 0"},
      {{seg("gone", Track::microphone, 0, {}, 0)}, "Cannot read the audio of gone: not open"},
      {{seg("ten", Track::microphone, 0, {}, 1e16)},
       "Invalid audio segment: times must lie within ±10^15 ms"},
      {{seg("ten", Track::microphone, 0, {}, 0, 1, 1, inf)},
       "Invalid audio segment: times must lie within ±10^15 ms"},
      {{seg("ten", Track::microphone, nan, {}, 0)},
       "Invalid audio segment: times must lie within ±10^15 ms"},
      // A pass of a millisecond repeated for an hour: 3.6 million clips.
      {{seg("ten", Track::backgroundMusic, 0, 1, 0, 1, 1, 3600000)},
       "Invalid audio segment: repeatUntilMs repeats the cut more than 100000 times"},
      // A pass far below a frame that no longer moves the running start time.
      {{seg("ten", Track::backgroundMusic, 0, 1e-9, 1e14, 32, 1, 1e15)},
       "Invalid audio segment: repeatUntilMs repeats the cut more than 100000 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    try {
      MixLayout layout(c.segments, kDurations);
      // Reached if the constructor accepts the segments; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const MixError& error) {
      EXPECT_EQ(error.description(), c.description);
    }
  }
  // Far out but inside the bounds works, with frames that fit.
  MixLayout far({seg("ten", Track::microphone, 0, {}, 1e15)}, kDurations);
  // 1e15 ms * 48 is 4.8e16 frames. That fits an int64_t, and although it lies beyond 2^53 it is a
  // multiple of 8, the spacing of doubles there, so the exact comparison below holds.
  ASSERT_EQ(far.clips().size(), 1u);
  EXPECT_EQ(far.clips()[0].startFrame, 48'000'000'000'000'000);
}

}  // namespace
}  // namespace halvard::audio_mixing
