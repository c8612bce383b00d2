// The capture kit's gap filler in the older build's form: overlaps passed on, its log lines, and
// long stalls filled in pieces of at most one second.
#include <gtest/gtest.h>

#include <Tarnwell/AudioFormat.h>
#include <Tarnwell/AudioGapFiller.h>
#include <Tarnwell/TWError.h>

#include "TestLog.h"

namespace tarnwell {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;
using Variant = AudioGapFiller::Variant;

SampleBuffer tone(int64_t frames, MediaTime pts, int channels = 2) {
  std::vector<float> samples(static_cast<size_t>(frames * channels), 0.25f);
  return SampleBuffer::audio(std::move(samples), channels, 48000, pts);
}

int64_t frames(const SampleBuffer& b) { return b.numSamples(); }

TEST(OlderAudioGapFillerTest, TableOfGapsOverlapsAndStalls) {
  struct Case {
    const char* name;
    MediaTime second;               // the next buffer's time, after 480 frames from 0
    std::vector<int64_t> silences;  // frames of each silent piece, in order
  };
  const Case cases[] = {
      {"contiguous", MediaTime(480, 48000), {}},
      {"10 ms at 48 kHz", MediaTime(960, 48000), {480}},
      {"overlap passes alone", MediaTime(240, 48000), {}},
      {"a 2.5 s stall in pieces", MediaTime(480 + 120000, 48000), {48000, 48000, 24000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestLog log;
    AudioGapFiller filler(log.logger(), Variant::older);
    ASSERT_EQ(filler.process(tone(480, MediaTime(0, 48000))).size(), 1u);
    const auto out = filler.process(tone(480, c.second));
    ASSERT_EQ(out.size(), c.silences.size() + 1);
    MediaTime at(480, 48000);
    for (std::size_t i = 0; i < c.silences.size(); ++i) {
      EXPECT_EQ(frames(out[i]), c.silences[i]) << i;
      EXPECT_EQ(out[i].presentationTimeStamp(), at) << i;  // from the previous end on
      EXPECT_EQ(out[i].audioData()[0], 0.0f);
      at = at + out[i].duration();
    }
    EXPECT_EQ(out.back().presentationTimeStamp(), c.second);
    EXPECT_EQ(frames(out.back()), 480);  // never trimmed
    // The next buffer is expected at this one's end, earlier than before after an overlap.
    EXPECT_EQ(*filler.nextTime(), c.second + MediaTime(480, 48000));
    const bool overlap = c.second < MediaTime(480, 48000);
    EXPECT_EQ(log.count("Negative gap detected, got overlapping audio, this should never happen"),
              overlap ? 1 : 0);
    const int gapLines = c.silences.empty() ? 0 : 2;  // found (debug) and filled (info)
    EXPECT_EQ(log.count("Detected gap in audio."), gapLines);
  }
}

TEST(OlderAudioGapFillerTest, GapMetadataAndInvalidTimes) {
  test::TestLog log;
  AudioGapFiller filler(log.logger(), Variant::older);
  filler.process(tone(480, MediaTime::invalid()));  // passes alone, does not start tracking
  EXPECT_FALSE(filler.nextTime());
  EXPECT_EQ(log.count("Invalid presentation time in sample buffer, unable to detect gaps."), 1);
  filler.process(tone(480, MediaTime(0, 48000)));
  filler.process(tone(480, MediaTime(960, 48000)));
  bool found = false;
  for (const auto& m : log.messages()) {
    if (m.message != "Detected gap in audio.") continue;
    found = true;
    EXPECT_EQ(m.metadata.count("start"), 1u);
    EXPECT_EQ(m.metadata.count("duration"), 1u);
    EXPECT_EQ(m.metadata.count("nextTime"), 0u);
  }
  EXPECT_TRUE(found);
}

TEST(OlderAudioGapFillerTest, TheParameterlessFillerIsTheOlderOne) {
  AudioGapFiller filler;
  filler.process(tone(480, MediaTime(0, 48000)));
  // An overlap is passed on, not refused.
  EXPECT_EQ(filler.process(tone(480, MediaTime(100, 48000))).size(), 1u);
}

}  // namespace
}  // namespace tarnwell
