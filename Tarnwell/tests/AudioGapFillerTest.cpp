/*
 * Feeds buffers with chosen start times to a gap filler and checks what it hands on, what it logs
 * and where it expects the next buffer. A filler carries the end of the stream from one process()
 * call to the next, so the order of calls within a test matters. Separate tests cover the time
 * texts and the silent buffers that fill gaps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <Tarnwell/AudioFormat.h>
#include <Tarnwell/AudioGapFiller.h>
#include <Tarnwell/AudioGapFillerError.h>
#include <Tarnwell/TWError.h>
#include <Tarnwell/TimeLogDescription.h>

#include "TestLog.h"

namespace tarnwell {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Mono 48 kHz frames whose values count up from `first`, so that any frame can be traced.
SampleBuffer counting(int64_t frames, MediaTime pts, float first = 1.0f, int rate = 48000) {
  std::vector<float> samples(static_cast<size_t>(frames));
  // Floats hold whole numbers exactly up to 2^24, so the tests can compare these values with plain
  // equality.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = first + static_cast<float>(i);
  return SampleBuffer::audio(std::move(samples), 1, rate, pts);
}

// The flag values are sums of bits: 3 is 1 + 2, and 33 is 1 plus the unnamed bit 32.
TEST(TimeLogDescriptionTest, TextForms) {
  EXPECT_EQ(logDescription(MediaTime(3, 2)), "CMTime(seconds:1.5 timescale:2 value:3 flags:valid)");
  EXPECT_EQ(logDescription(MediaTime(96000, 48000)),
            "CMTime(seconds:2.0 timescale:48000 value:96000 flags:valid)");
  EXPECT_EQ(logDescription(MediaTime::invalid()),
            "CMTime(seconds:nan timescale:0 value:0 flags:<empty>)");
  EXPECT_EQ(timeFlagsLogDescription(3), "valid, hasBeenRounded");
  EXPECT_EQ(timeFlagsLogDescription(33), "valid, unknown flags:32");
  EXPECT_EQ(timeFlagsLogDescription(0), "<empty>");
  EXPECT_EQ(timeFlagsLogDescription(timeFlags(MediaTime::positiveInfinity())),
            "valid, positiveInfinity");
}

// After a buffer ending at 1 s, a buffer at `pts`: the silence put in front of it, if any.
struct GapCase {
  const char* name;
  MediaTime pts;
  int64_t silentFrames;  // 0: none
};

// The first buffer ends at 48000 / 48000 = 1 s, and silence is counted in frames of 48 kHz
// whatever the timescale of the next time: 1010 / 1000 is 10 ms late, so 480 frames. Parts of a
// frame are cut off, but a gap shorter than one frame still gets one.
TEST(AudioGapFillerTest, GapsBecomeWholeFramesOfSilence) {
  const GapCase cases[] = {
      {"contiguous", MediaTime(48000, 48000), 0},
      {"512 frames", MediaTime(48512, 48000), 512},
      // 48000 * 0.0005625 is 26.999999999999996 in doubles, cut to 26.
      {"27 frames gives 26", MediaTime(48027, 48000), 26},
      {"half a frame gives one", MediaTime(96001, 96000), 1},
      {"other timescale", MediaTime(1010, 1000), 480},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and filler for each case, so that neither the stream's end nor the message
    // counts carry over.
    test::TestLog log;
    AudioGapFiller filler(log.logger());
    SampleBuffer first = counting(48000, MediaTime(0, 48000));
    auto out = filler.process(first);
    ASSERT_EQ(out.size(), 1u);
    SampleBuffer second = counting(100, c.pts, 7.0f);
    out = filler.process(second);
    ASSERT_EQ(out.size(), c.silentFrames ? 2u : 1u);
    EXPECT_EQ(out.back().audioData(), second.audioData());  // the buffer itself, not a copy
    if (c.silentFrames) {
      const SampleBuffer& silence = out.front();
      EXPECT_EQ(silence.numSamples(), c.silentFrames);
      EXPECT_EQ(silence.presentationTimeStamp(), MediaTime(1, 1));
      EXPECT_EQ(silence.audioSampleRate(), 48000);
      for (size_t i = 0; i < silence.audioSampleCount(); ++i) ASSERT_EQ(silence.audioData()[i], 0);
      EXPECT_EQ(log.count("Detected gap in audio."), 1);
    }
    // The expected time follows the real buffer, not the sum of the frames handed on, so rounding
    // does not add up. In the 27 frame case the silence ends at 48026, yet the next time is 48027
    // + 100 = 48127.
    EXPECT_EQ(*filler.nextTime(), c.pts + MediaTime(100, 48000));
  }
}

TEST(AudioGapFillerTest, FirstValidBufferStartsTrackingAndInvalidTimesPassThrough) {
  test::TestLog log;
  AudioGapFiller filler(log.logger());
  EXPECT_EQ(filler.process(counting(10, MediaTime::invalid())).size(), 1u);
  EXPECT_FALSE(filler.nextTime());
  EXPECT_EQ(log.count("Invalid presentation time in sample buffer, unable to detect gaps."), 1);
  // The first valid buffer comes alone whatever its time.
  EXPECT_EQ(filler.process(counting(10, MediaTime(5, 1))).size(), 1u);
  EXPECT_EQ(log.count("Received first sample buffer, gap detection started."), 1);
  // An invalid time in mid-stream passes through as well and leaves the tracked end where the last
  // valid buffer put it.
  EXPECT_EQ(filler.process(counting(10, MediaTime::invalid())).size(), 1u);
  EXPECT_EQ(*filler.nextTime(), MediaTime(5, 1) + MediaTime(10, 48000));
}

// The audio ends at 480 / 48000 = 0.01 s and the image starts at 1 s. An image has no audio format
// to make silence from, so the gap stays open and only a warning is logged.
TEST(AudioGapFillerTest, GapInFrontOfBufferWithoutAudioFormatPassesItAlone) {
  test::TestLog log;
  AudioGapFiller filler(log.logger());
  filler.process(counting(480, MediaTime(0, 48000)));
  SampleBuffer image = SampleBuffer::image(nullptr, MediaTime(1, 1), MediaTime(1, 10));
  auto out = filler.process(image);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(
      log.count("Sample buffer is missing format description, unable to fill detected audio gap."),
      1);
  // The next buffer is compared with that buffer's end.
  EXPECT_EQ(filler.process(counting(10, MediaTime(11, 10))).size(), 1u);
}

// A buffer that starts inside audio already handed on keeps only its frames after that.
TEST(AudioGapFillerTest, OverlappingAudioIsTrimmedToWhatWasNotCovered) {
  test::TestLog log;
  AudioGapFiller filler(log.logger());
  filler.process(counting(480, MediaTime(0, 48000)));
  // This buffer covers frames 240 to 720, of which those before 480 were already handed on. Its
  // first 240 frames go, so the values left run from 1000 + 240 = 1240 to 1479.
  auto out = filler.process(counting(480, MediaTime(240, 48000), 1000.0f));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].presentationTimeStamp(), MediaTime(480, 48000));
  ASSERT_EQ(out[0].numSamples(), 240);
  EXPECT_EQ(out[0].audioData()[0], 1240.0f);
  EXPECT_EQ(out[0].audioData()[239], 1479.0f);
  EXPECT_EQ(*filler.nextTime(), MediaTime(720, 48000));

  // Covered whole: nothing handed on, and the stream's end stays where it was.
  out = filler.process(counting(100, MediaTime(600, 48000)));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(*filler.nextTime(), MediaTime(720, 48000));
  // Frames 700 to 800 against an end of 720: 20 are cut and 80 stay, the first with the value 1 +
  // 20 = 21.
  out = filler.process(counting(100, MediaTime(700, 48000), 1.0f));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].presentationTimeStamp(), MediaTime(720, 48000));
  EXPECT_EQ(out[0].numSamples(), 80);
  EXPECT_EQ(out[0].audioData()[0], 21.0f);
  // Contiguous: passes unchanged.
  out = filler.process(counting(100, MediaTime(800, 48000)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].numSamples(), 100);
}

// Images have no samples to trim, so an overlap is an error here. The first lasts until 1 s and
// the second starts at 0.5 s; the third starts at 1.5 s, where the refused one would have ended,
// and is accepted.
TEST(AudioGapFillerTest, OverlapWithoutSamplesFailsAndTheNextBufferContinues) {
  test::TestLog log;
  AudioGapFiller filler(log.logger());
  filler.process(SampleBuffer::image(nullptr, MediaTime(0, 1), MediaTime(1, 1)));
  SampleBuffer overlapping = SampleBuffer::image(nullptr, MediaTime(1, 2), MediaTime(1, 1));
  EXPECT_THROW(
      {
        try {
          filler.process(overlapping);
        } catch (const AudioGapFillerError& e) {
          EXPECT_EQ(e.code(), AudioGapFillerError::Code::negativeGap);
          // Thrown again so that EXPECT_THROW sees it too, after the code has been checked.
          throw;
        }
      },
      AudioGapFillerError);
  EXPECT_EQ(log.count("Negative gap detected, got overlapping audio, this should never happen."),
            1);
  EXPECT_EQ(filler.process(SampleBuffer::image(nullptr, MediaTime(3, 2), MediaTime(1, 1))).size(),
            1u);
}

// An invalid duration falls under the same message as zero and negative ones, an infinite one
// under the size limit. 100000 s at 48 kHz is 4.8 billion frames, more than the 4294967295 that 32
// bits hold.
TEST(SilentAudioTest, RefusesBadRequests) {
  struct Case {
    AudioFormat format;
    MediaTime duration;
    const char* message;
  };
  const Case cases[] = {
      {{48000, 1}, MediaTime(0, 1), "Silent audio duration must be greater than zero."},
      {{48000, 1}, MediaTime(-1, 48000), "Silent audio duration must be greater than zero."},
      {{48000, 1}, MediaTime::invalid(), "Silent audio duration must be greater than zero."},
      {{0, 1}, MediaTime(1, 1), "Invalid audio format description."},
      {{48000, 0}, MediaTime(1, 1), "Invalid audio format description."},
      {{48000, 2},
       MediaTime(100000, 1),
       "Silent audio duration exceeds UInt32 size at format description sample rate."},
      {{48000, 2},
       MediaTime::positiveInfinity(),
       "Silent audio duration exceeds UInt32 size at format description sample rate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      silentAudio(c.format, c.duration, MediaTime(0, 1));
      // Records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const TWError& e) {
      EXPECT_EQ(e.debugDescription(), c.message);
      EXPECT_EQ(e.errorGroup(), std::string("internalError: ") + c.message);
      EXPECT_FALSE(e.userMessage());
    }
  }
  // 44100 / 100 = 441 frames, and with two channels 882 samples: numSamples() counts frames,
  // audioSampleCount() single values.
  SampleBuffer stereo = silentAudio({44100, 2}, MediaTime(1, 100), MediaTime(7, 1));
  EXPECT_EQ(stereo.numSamples(), 441);
  EXPECT_EQ(stereo.audioSampleCount(), 882u);
  EXPECT_EQ(stereo.duration(), MediaTime(441, 44100));
  EXPECT_EQ(stereo.presentationTimeStamp(), MediaTime(7, 1));
}

}  // namespace
}  // namespace tarnwell
