// The scrub motion's gestures, typical gap and estimates, and the rate control's targets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <halvard/audio_playback/ScrubMotion.h>

namespace halvard::audio_playback {
namespace {

// The pauses show where a gesture ends: 200 ms between host times 1000 and 1200 continues it,
// while 300 ms up to 1500 makes add return true and drop the earlier samples, leaving one.
TEST(ScrubMotion, AMoveAfterARestStartsANewGesture) {
  ScrubMotion motion;
  EXPECT_TRUE(motion.add(0, 1000));
  EXPECT_FALSE(motion.add(10, 1200));
  EXPECT_EQ(motion.samples.size(), 2u);
  EXPECT_TRUE(motion.add(20, 1500));
  EXPECT_EQ(motion.samples.size(), 1u);
  // Twelve more samples 10 ms apart make 13 in this gesture. The history holds eight, so the
  // survivors are times 25 to 32.
  for (int i = 1; i <= 12; ++i) motion.add(20 + i, 1500 + 10 * i);
  ASSERT_EQ(motion.samples.size(), 8u);
  EXPECT_EQ(motion.samples.front().timeMs, 25);  // the last 8 of the 13
}

// No gaps gives the default of 16. An even count takes the upper middle value, so {10, 30} gives
// 30 and not 20, and lone gaps of 2 and 200 are held to 4 and 125.
TEST(ScrubMotion, TheTypicalGapIsTheUpperMedianWithin4And125) {
  struct Case {
    std::vector<double> gaps;
    double typical;
  };
  for (const auto& c :
       std::vector<Case>{{{}, 16}, {{10, 10, 30}, 10}, {{10, 30}, 30}, {{2}, 4}, {{200}, 125}}) {
    ScrubMotion motion;
    double host = 0;
    motion.add(0, host);
    for (double gap : c.gaps) motion.add(0, host += gap);
    EXPECT_EQ(motion.typicalGapMs(), c.typical) << c.gaps.size();
  }
}

// Samples 10 ms apart moving 10 ms each give a velocity of 1 and a typical gap of 10. At host 100
// the last sample is 80 ms old: the velocity has decayed to exp(-40/30), about 0.264, and the time
// runs on by one gap at that velocity, to about 22.64.
TEST(ScrubMotion, EstimatesExtrapolateAtMostOneGapAndDecayAfterTheThreshold) {
  ScrubMotion motion;
  EXPECT_FALSE(motion.estimate(0));
  motion.add(0, 0);
  motion.add(10, 10);
  motion.add(20, 20);
  struct Case {
    double host;
    double timeMs;
    double velocity;
    bool moving;
  };
  const double decayed = std::exp(-40.0 / 30.0);
  for (const auto& c : {Case{20, 20, 1, true}, Case{30, 30, 1, true},
                        Case{100, 20 + 10 * decayed, decayed, false}}) {
    const auto est = motion.estimate(c.host);
    ASSERT_TRUE(est);
    EXPECT_NEAR(est->timeMs, c.timeMs, 1e-9) << c.host;
    EXPECT_NEAR(est->velocity, c.velocity, 1e-9) << c.host;
    EXPECT_EQ(est->isMoving, c.moving) << c.host;
  }
  // One sample has no neighbour to derive a velocity from, so the estimate stays at that sample's
  // time.
  ScrubMotion single;
  single.add(500, 0);
  EXPECT_EQ(single.estimate(10)->velocity, 0);
  EXPECT_EQ(single.estimate(10)->timeMs, 500);
}

// The expected targets fit velocity + error / 80, limited afterwards: 1 + 80/80 = 2, and 1 +
// 1000/80 = 13.5 is cut to 4. With velocity 1 an error of -200 would give -1.5, which is held at
// 0, whereas at 0.01 the motion is too slow to set a direction and -2.49 stands.
TEST(ScrubRate, TargetsFollowTheErrorButNeverTurnAgainstTheMotion) {
  struct Case {
    double velocity;
    double errorMs;
    double target;
  };
  // A huge step brings the rate to its target: 1 − exp(−∞) = 1.
  for (const auto& c : {Case{1, 80, 2}, Case{1, -200, 0}, Case{0.01, -200, -2.49}, Case{1, 1000, 4},
                        Case{-1, 80, 0}}) {
    ScrubRate rate;
    const double got = rate.step(c.errorMs, {0, c.velocity, true}, 1e9);
    EXPECT_NEAR(got, c.target, 1e-12) << c.velocity << " " << c.errorMs;
  }
  // Without motion the target is 0 whatever the error, so the 500 ms error has no effect and a
  // rate of 1 falls to 1/e after 25 ms.
  ScrubRate resting;
  resting.rate = 1;
  EXPECT_NEAR(resting.step(500, {0, 1, false}, 25), std::exp(-1.0), 1e-12);
  // One 256-frame step moves about 19 % of the way.
  ScrubRate smooth;
  EXPECT_NEAR(smooth.step(0, {0, 1, true}, 256 / 48.0), 1 - std::exp(-256 / 48.0 / 25), 1e-12);
}

}  // namespace
}  // namespace halvard::audio_playback
