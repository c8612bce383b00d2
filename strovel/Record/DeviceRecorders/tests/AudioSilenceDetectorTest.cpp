// Silence detection on captured sound: all-zero runs and stalls, as a table of buffer sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <strovel/DeviceRecorders/AudioSilenceDetector.h>

namespace strovel {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Expected unix times are this launch plus a pts, in milliseconds: a pts of 10.0 gives (1000 +
// 10.0) * 1000 = 1010000.0.
constexpr double kLaunch = 1000.0;  // the system launch, seconds since 1970

// One step: a buffer at `pts` of `ms` milliseconds ("zero", "sound", "negativeZero"), or a
// stall report.
struct Step {
  // "stall" makes play() report a stall and ignore the other two fields. Any word other than that,
  // "sound" and "negativeZero" gives plain zeros.
  const char* what;
  double pts = 0;
  // The default length matches the 0.1 s spacing of zeros(), so consecutive buffers join without a
  // gap.
  int ms = 100;
};

SampleBuffer buffer(const Step& step) {
  // 48 frames a millisecond at 48000 Hz, so the default 100 ms step holds 4800 frames.
  const int frames = step.ms * 48;
  // -0.0f compares equal to 0.0f but has its sign bit set, so that value tells a test of the bits
  // from a test with ==.
  const float value = std::string(step.what) == "sound"          ? 0.25f
                      : std::string(step.what) == "negativeZero" ? -0.0f
                                                                 : 0.0f;
  return SampleBuffer::audio(std::vector<float>(static_cast<size_t>(frames), value), 1, 48000,
                             MediaTime::fromSeconds(step.pts, 48000));
}

// Feeds the steps to a fresh detector in order and returns its events as text. A negative
// stallWatchStart leaves out the stallDetectionStarted call, so 0 still counts as a real start
// time.
std::vector<std::string> play(const std::vector<Step>& steps, double stallWatchStart = -1) {
  std::vector<std::string> events;
  // One decimal hides the rounding error of times such as 10.0 + 0.1 * i, and lets an end at
  // 5.0999 print as 5.1.
  auto fmt = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  // The first argument is one second as value and timescale, the threshold that ten 100 ms buffers
  // just reach. Both callbacks append to the same list, so the order of started and resumed events
  // is checked too.
  AudioSilenceDetector detector(
      MediaTime(1, 1), kLaunch,
      [&](const AudioSilenceDetector::StartedEvent& e) {
        events.push_back(std::string("started ") + std::string(rawValue(e.kind)) + " " +
                         fmt(e.ptsSeconds) + " unix " + fmt(e.unixMs));
      },
      [&](const AudioSilenceDetector::ResumedEvent& e) {
        events.push_back(std::string("resumed ") + std::string(rawValue(e.kind)) + " " +
                         fmt(e.startedPtsSeconds) + "-" + fmt(e.endedPtsSeconds) + " " +
                         fmt(e.durationMs) + "ms");
      });
  if (stallWatchStart >= 0) {
    detector.stallDetectionStarted(MediaTime::fromSeconds(stallWatchStart, 1000));
  }
  for (const Step& step : steps) {
    if (std::string(step.what) == "stall") {
      detector.stallDetected();
    } else {
      detector.process(buffer(step));
    }
  }
  return events;
}

// Each time is computed from the index, not summed up, so rounding errors do not build up.
// zeros(10.0, 9) covers 10.0 to 10.9, which is where a following step has to begin.
std::vector<Step> zeros(double from, int count) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back({"zero", from + 0.1 * i});
  return steps;
}

// The left side is taken by value, so appending changes a copy and the caller's steps stay as they
// were.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AudioSilenceDetector, ReportsZeroRunsAndStallsOnce) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  // A stall is dated from the end of the last buffer: sound at 5.0 lasts 0.1 s, so the silence
  // starts at 5.1, and a buffer at 7.0 ends it after 1900 ms. A zero run is dated from its first
  // buffer, not from the moment it reached the threshold.
  const std::vector<Case> cases = {
      {"ten zero buffers of 0.1 s reach the threshold on the tenth",
       zeros(10.0, 10),
       {"started pureZero 10.0 unix 1010000.0"}},
      {"0.9 s of zeros, then sound: nothing",
       zeros(10.0, 9) + std::vector<Step>{{"sound", 10.9}},
       {}},
      {"a reported zero run ends with sound at 12.5 s",
       zeros(10.0, 25) + std::vector<Step>{{"sound", 12.5}},
       {"started pureZero 10.0 unix 1010000.0", "resumed pureZero 10.0-12.5 2500.0ms"}},
      {"repeated stall reports make one event, the next buffer ends it",
       std::vector<Step>{{"sound", 5.0}, {"stall"}, {"stall"}, {"stall"}, {"sound", 7.0}},
       {"started noSamples 5.1 unix 1005100.0", "resumed noSamples 5.1-7.0 1900.0ms"}},
      {"a stall during a reported zero run adds nothing and the run's end includes it",
       zeros(10.0, 12) + std::vector<Step>{{"stall"}, {"sound", 14.0}},
       {"started pureZero 10.0 unix 1010000.0", "resumed pureZero 10.0-14.0 4000.0ms"}},
      {"a stall drops a zero run still below the threshold",
       zeros(10.0, 5) + std::vector<Step>{{"stall"}},
       {"started noSamples 10.5 unix 1010500.0"}},
      {"negative zeros are sound", std::vector<Step>(12, Step{"negativeZero", 3.0}), {}},
      {"samples after a stall that go on a hair before the last end make no negative length",
       std::vector<Step>{{"sound", 5.0}, {"stall"}, {"sound", 5.0999}},
       {"started noSamples 5.1 unix 1005100.0", "resumed noSamples 5.1-5.1 0.0ms"}},
      {"zero buffers after a stall end it and start a new run",
       std::vector<Step>{{"sound", 1.0}, {"stall"}} + zeros(3.0, 10),
       {"started noSamples 1.1 unix 1001100.0", "resumed noSamples 1.1-3.0 1900.0ms",
        "started pureZero 3.0 unix 1003000.0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c.steps), c.expected) << c.name;
}

// With no buffer to take an end time from, the watch start of 42.0 is the date, giving (1000 + 42)
// * 1000 = 1042000.
TEST(AudioSilenceDetector, AStallBeforeAnyBufferIsDatedWhenWatchingBegan) {
  // Not at time zero, which is the system's launch and long before this process.
  EXPECT_EQ(play({{"stall"}}, 42.0),
            std::vector<std::string>{"started noSamples 42.0 unix 1042000.0"});
}

TEST(AudioSilenceDetector, AnEmptyBufferIsNotAllZero) {
  EXPECT_FALSE(
      AudioSilenceDetector::isAllZeroPCM(SampleBuffer::audio({}, 1, 48000, MediaTime::zero())));
  // The 0 here is the pts. The length keeps its default of 100 ms, so this buffer holds 4800 zeros
  // and is not empty.
  EXPECT_TRUE(AudioSilenceDetector::isAllZeroPCM(buffer({"zero", 0})));
}

}  // namespace
}  // namespace strovel
