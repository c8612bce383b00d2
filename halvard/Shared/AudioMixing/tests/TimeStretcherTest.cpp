/*
 * Feeds a TimeStretcher generated samples and judges it by the audio that comes out, the count of
 * input frames it pulled and the sizes of the renders it asked for. Input makes the samples and
 * counts them, and the free render() collects the left channel. Tests that measure pitch, position
 * or input use skip the stretcher's latency first, so output frame 0 lines up with input frame 0.
 * The chunking test passes its own open function, which puts a WatchedUnit between the stretcher
 * and the platform's unit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/TimeStretcher.h"

namespace halvard::audio_mixing {
namespace {

using platform::audio::TimePitchUnit;

// An input of `signal(frame)` on both channels, counting the frames pulled.
struct Input {
  std::function<float(int64_t)> signal;
  int64_t pulled = 0;
  // The closure captures `this`, so the Input must stay where it is and outlive the stretcher.
  // `pulled` doubles as the position of the next frame: after a pull of 512 frames the next one
  // starts at signal(512), so the signal runs on without a gap.
  TimeStretcher::Pull pull() {
    return [this](float* left, float* right, int64_t count) {
      for (int64_t i = 0; i < count; ++i) left[i] = right[i] = signal(pulled + i);
      pulled += count;
    };
  }
};

std::vector<float> render(TimeStretcher& stretcher, int64_t count) {
  std::vector<float> left(count), right(count);
  stretcher.render(left.data(), right.data(), count);
  return left;
}

TEST(TimeStretcher, KeepsTheLengthAndThePitch) {
  for (double speed : {0.5, 1.0, 1.5, 2.0}) {
    SCOPED_TRACE(speed);
    Input tone{[](int64_t n) {
      return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * n / 48000.0));
    }};
    TimeStretcher stretcher(speed, TimeStretcher::current(), tone.pull());
    EXPECT_EQ(stretcher.speed(), speed);
    EXPECT_GT(stretcher.latencyFrames(), 0);
    stretcher.skip(stretcher.latencyFrames());
    const int64_t frames = 96000;
    auto out = render(stretcher, frames);
    // Skipped frames count towards the sample time just as rendered ones do.
    EXPECT_EQ(stretcher.sampleTime(), frames + stretcher.latencyFrames());
    // The input taken is the output times the speed, give or take the unit's buffering.
    const double expected = static_cast<double>(frames + stretcher.latencyFrames()) * speed;
    // At speed 2.0 the 96000 frames alone take 192000 input frames, for which the tolerance is
    // 8192 + 1920 = 10112.
    EXPECT_NEAR(static_cast<double>(tone.pulled), expected, 8192 + 0.01 * expected);
    // Rising zero crossings over the second half: 1 kHz within 1 %.
    int crossings = 0;
    int64_t first = -1, last = -1;
    // Starting one past the middle keeps out[i - 1] inside the second half as well.
    for (int64_t i = frames / 2 + 1; i < frames; ++i) {
      if (out[i - 1] < 0 && out[i] >= 0) {
        if (first < 0) first = i;
        last = i;
        ++crossings;
      }
    }
    // Also guards the division below, since more than one crossing means last > first.
    ASSERT_GT(crossings, 10);
    // n crossings enclose n - 1 periods. A 1 kHz tone has a period of 48 frames, so 1000 crossings
    // span 999 * 48 = 47952 frames and give exactly 1000 Hz.
    const double hz = (crossings - 1) * 48000.0 / static_cast<double>(last - first);
    EXPECT_NEAR(hz, 1000.0, 10.0);
  }
}

TEST(TimeStretcher, AClickLinesUpAfterSkippingTheLatency) {
  const int64_t click = 20000;
  Input input{[&](int64_t n) { return n == click ? 1.0f : 0.0f; }};
  TimeStretcher stretcher(1.0, TimeStretcher::current(), input.pull());
  stretcher.skip(stretcher.latencyFrames());
  auto out = render(stretcher, 40000);
  int64_t peak = 0;
  // The peak is found by magnitude, so a click that came out inverted would still count; of equal
  // peaks the earliest wins.
  for (int64_t i = 0; i < 40000; ++i) {
    if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
  }
  EXPECT_GT(std::fabs(out[peak]), 0.3f);
  // At speed 1.0 input and output frames correspond one to one, so the click's own index is the
  // expected position.
  EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(click), 2.0);
}

// Wraps the platform's unit to see what the stretcher asks of it; may fail every render.
class WatchedUnit : public TimePitchUnit {
 public:
  // Takes ownership of `inner` but only borrows `renders`, which must outlive the unit.
  WatchedUnit(std::unique_ptr<TimePitchUnit> inner, std::vector<int64_t>* renders, bool fails)
      : inner_(std::move(inner)), renders_(renders), fails_(fails) {}
  bool render(float* left, float* right, int64_t count) override {
    renders_->push_back(count);
    // The inner unit renders even when a failure is to be reported, so input is consumed the same
    // way in both runs.
    inner_->render(left, right, count);
    if (fails_) left[0] = right[0] = 1.0f;  // left for the stretcher to clear
    return !fails_;
  }
  bool setRate(double rate) override {
    // Counts each request, whether or not the inner unit accepts the rate.
    ++rateChanges;
    return inner_->setRate(rate);
  }
  int64_t latencyFrames() const override { return inner_->latencyFrames(); }
  int rateChanges = 0;

 private:
  std::unique_ptr<TimePitchUnit> inner_;
  std::vector<int64_t>* renders_;
  bool fails_;
};

TEST(TimeStretcher, RendersInChunksAndTurnsFailedChunksIntoSilence) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    std::vector<int64_t> renders;
    WatchedUnit* unit = nullptr;
    auto open = [&](TimePitchUnit::Engine engine, double rate, double sampleRate,
                    TimeStretcher::Pull pull) -> std::unique_ptr<TimePitchUnit> {
      EXPECT_EQ(engine, TimePitchUnit::Engine::faster);
      auto watched = std::make_unique<WatchedUnit>(
          TimePitchUnit::open(engine, rate, sampleRate, std::move(pull)), &renders, fails);
      // Ownership goes to the caller of open, so this plain pointer is the test's only way to read
      // rateChanges later.
      unit = watched.get();
      return watched;
    };
    Input input{[](int64_t) { return 0.25f; }};
    TimeStretcher stretcher(2.0, TimeStretcher::current(), input.pull(), open);
    auto out = render(stretcher, 10000);
    // 10000 frames split into two full chunks of 4096 and a rest of 1808. A failed chunk does not
    // end the render: the later ones are still asked for, and the sample time below advances by
    // the full 10000.
    EXPECT_EQ(renders, (std::vector<int64_t>{4096, 4096, 1808}));
    EXPECT_EQ(stretcher.sampleTime(), 10000);
    if (fails) {
      for (float v : out) ASSERT_EQ(v, 0.0f);
    }
    renders.clear();
    stretcher.skip(5000);
    // Skipping renders through the unit in the same chunks: 5000 = 4096 + 904.
    EXPECT_EQ(renders, (std::vector<int64_t>{4096, 904}));
    // A render of zero frames leaves the time at 10000 + 5000.
    stretcher.render(out.data(), out.data(), 0);
    EXPECT_EQ(stretcher.sampleTime(), 15000);

    // Setting the speed already in force must not reach the unit; only the change to 1.5 does.
    stretcher.setSpeed(2.0);
    EXPECT_EQ(unit->rateChanges, 0);
    stretcher.setSpeed(1.5);
    EXPECT_EQ(unit->rateChanges, 1);
    EXPECT_EQ(stretcher.speed(), 1.5);
  }
}

TEST(TimeStretcher, RatesBeyondTheRangePlayAtItsEnds) {
  for (double speed : {1000.0, 1.0 / 1000}) {
    SCOPED_TRACE(speed);
    Input input{[](int64_t n) { return n % 2 ? 0.1f : -0.1f; }};
    TimeStretcher stretcher(speed, TimeStretcher::current(), input.pull());
    stretcher.skip(stretcher.latencyFrames());
    const int64_t frames = 48000;
    render(stretcher, frames);
    // Speed 1000 plays at 32 and 1/1000 at 1/32, so 48000 output frames take about 1536000 or 1500
    // input frames, latency aside.
    const double clamped = speed > 1 ? 32 : 1.0 / 32;
    const double expected = static_cast<double>(frames + stretcher.latencyFrames()) * clamped;
    EXPECT_NEAR(static_cast<double>(input.pulled), expected, 8192 + 0.05 * expected);
    stretcher.setSpeed(std::nan(""));
    // speed() reports the value asked for, even one that cannot serve as a rate.
    EXPECT_TRUE(std::isnan(stretcher.speed()));
    render(stretcher, 4096);  // still at the last rate the unit took
  }
}

TEST(TimeStretcher, WithoutATimePitchUnitItCannotBeMade) {
  Input input{[](int64_t) { return 0.0f; }};
  auto none = [](TimePitchUnit::Engine, double, double, TimeStretcher::Pull) {
    return std::unique_ptr<TimePitchUnit>();
  };
  try {
    TimeStretcher stretcher(1.0, TimeStretcher::Algorithm::spectral, input.pull(), none);
    // Reached only if the constructor did not throw on the null unit.
    ADD_FAILURE() << "made";
  } catch (const MixError& error) {
    EXPECT_EQ(error.description(), "Writing the mix failed: no time-pitch unit");
  }
  // The finer engine exists on this platform too, with a latency of its own.
  TimeStretcher spectral(1.0, TimeStretcher::Algorithm::spectral, input.pull());
  EXPECT_GT(spectral.latencyFrames(), 0);
}

}  // namespace
}  // namespace halvard::audio_mixing
