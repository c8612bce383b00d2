#include "halvard/camera_sync/LipSyncLag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace halvard::camera_sync {
namespace {

using Mouth = std::vector<LipSyncLag::MouthSample>;

// Levels of i.i.d. noise on the 5 ms grid, and mouth samples every 5 ms whose changes are the
// loudness changes `lagMs` earlier: the correlation is 1 there and about -0.5 one step away.
struct Series {
  Mouth mouth;
  LipSyncLag::Loudness loudness;
};

Series sharpPeakAt(double lagMs, int samples) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise;
  Series s;
  for (int k = 0; k < 6000; ++k) s.loudness.levels.push_back(noise(random));
  for (int i = 0; i < samples; ++i) {
    const double t = 1000 + 5.0 * i;
    const double p = (t - lagMs - s.loudness.firstMs) / s.loudness.stepMs;
    s.mouth.push_back({t, s.loudness.levels[static_cast<size_t>(std::lround(p))]});
  }
  return s;
}

TEST(LipSyncLag, FiftyPairsMakeAnEstimateAndFortyNineDoNot) {
  Series s = sharpPeakAt(110, 51);
  auto fifty = LipSyncLag::estimate(s.mouth, s.loudness);
  ASSERT_TRUE(fifty);
  EXPECT_EQ(fifty->sampleCount, 50);
  s.mouth.pop_back();
  EXPECT_FALSE(LipSyncLag::estimate(s.mouth, s.loudness));
}

TEST(LipSyncLag, ASharpPeakGivesItsLagExactly) {
  for (double lag : {110.0, -250.0, 0.0, 345.0}) {
    Series s = sharpPeakAt(lag, 300);
    auto e = LipSyncLag::estimate(s.mouth, s.loudness);
    ASSERT_TRUE(e) << lag;
    EXPECT_EQ(e->delayMs, lag);
    EXPECT_NEAR(e->correlation, 1.0, 1e-9);
    EXPECT_GT(e->prominence, 0.9);
  }
}

TEST(LipSyncLag, AGapOverTheLimitSplitsPairsAndEqualTimesPair) {
  LipSyncLag::Loudness flat;
  Mouth mouth;
  // 25 pairs, a 121 ms gap, 24 more: 49 in all, no estimate.
  for (int i = 0; i <= 25; ++i) mouth.push_back({i * 33.0, 0});
  for (int i = 0; i <= 24; ++i) mouth.push_back({25 * 33.0 + 121 + i * 33.0, 0});
  EXPECT_FALSE(LipSyncLag::estimate(mouth, flat));
  // Equal times pair up (a change of 0): 50 pairs.
  mouth.insert(mouth.begin() + 1, mouth.front());
  auto e = LipSyncLag::estimate(mouth, flat);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sampleCount, 50);
}

TEST(LipSyncLag, EqualCorrelationsSpanEveryLag) {
  // An empty loudness series skips every pair: every correlation is 0.
  Series s = sharpPeakAt(110, 100);
  for (const auto& loudness : {LipSyncLag::Loudness{}, LipSyncLag::Loudness{{1, 1, 1, 1}, 5, 15}}) {
    auto e = LipSyncLag::estimate(s.mouth, loudness);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->delayMs, 50);
    EXPECT_EQ(e->correlation, 0);
    EXPECT_EQ(e->prominence, 0);
  }
}

TEST(LipSyncLag, ABroadPeakIsCentredOnItsHalfHeightSpan) {
  // Mouth openings 60 ms apart that sum the loudness at lags 90 ... 140: their changes
  // correlate about equally with the loudness changes over that band and not outside it, so
  // the delay is the band's centre, wherever in it the maximum falls.
  Series s = sharpPeakAt(0, 1);
  Mouth mouth;
  for (int i = 0; i < 400; ++i) {
    const double t = 1000 + 60.0 * i;
    double opening = 0;
    for (double lag = 90; lag <= 140; lag += 5) {
      opening += s.loudness.levels[static_cast<size_t>(std::lround((t - lag - 15) / 5))];
    }
    mouth.push_back({t, opening});
  }
  auto e = LipSyncLag::estimate(mouth, s.loudness);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->delayMs, 115);
  EXPECT_EQ(LipSyncLag::correlation({{mouth[0], mouth[1]}}, s.loudness, 110), 0)
      << "one pair has no correlation";
}

}  // namespace
}  // namespace halvard::camera_sync
