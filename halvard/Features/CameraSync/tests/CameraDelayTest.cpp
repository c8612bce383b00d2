/*
 * Checks the pure parts of the delay measurement without media files: loudness windows, the
 * placement of video stretches, and the rule that decides whether a delay is reported and written
 * to JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <platform/json/Encoder.h>

#include "halvard/camera_sync/CameraDelayMeasurement.h"
#include "halvard/camera_sync/CameraDelayMeter.h"
#include "halvard/camera_sync/LoudnessLevels.h"

namespace halvard::camera_sync {
namespace {

TEST(LoudnessLevels, SixBinWindowsSlideByOneBinAndAPartialBinIsDropped) {
  LoudnessLevels levels;
  // 359 samples make eight whole bins and 39 left over. Eight bins hold 8 - 6 + 1 = 3 windows.
  std::vector<float> samples(40 * 8 + 39, 0.5f);
  levels.add(samples);
  ASSERT_EQ(levels.bins().size(), 8u);
  auto loudness = levels.levels();
  ASSERT_EQ(loudness.levels.size(), 3u);
  EXPECT_EQ(loudness.stepMs, 5);
  EXPECT_EQ(loudness.firstMs, 15);
  // A constant 0.5 has an RMS of 0.5, so the expected level differs from its logarithm only by the
  // floor.
  EXPECT_NEAR(loudness.levels[0], std::log(0.5 + 0.0001), 1e-12);

  LoudnessLevels shortFile;
  // 239 samples fill just five bins, one short of a window.
  shortFile.add(std::vector<float>(239, 0.5f));  // under 30 ms at 8 kHz
  EXPECT_TRUE(shortFile.levels().levels.empty());
}

TEST(LoudnessLevels, DigitalSilenceAfterALoudBinNeverGivesANaNLevel) {
  // A bin summing to about 1e16 swallows the ones beside it; sliding it out leaves a sum that
  // rounding drives below zero once the quiet bins leave too.
  LoudnessLevels levels;
  // The loud bin sums to about 9.99e15, where neighbouring doubles are 2 apart, so adding each
  // quiet bin of about 0.9986 changes nothing. Once the loud bin leaves, the sum is 0, and
  // subtracting the five quiet bins takes it to about -5, whose square root would be NaN.
  levels.add(std::vector<float>(40, 1.58e7f));
  for (int i = 0; i < 5; ++i) levels.add(std::vector<float>(40, 0.158f));
  levels.add(std::vector<float>(40 * 12, 0.0f));
  auto loudness = levels.levels();
  // 1 + 5 + 12 = 18 bins give 13 windows; the last holds only silence, so its level is the
  // logarithm of the floor.
  ASSERT_EQ(loudness.levels.size(), 13u);
  for (double level : loudness.levels) EXPECT_FALSE(std::isnan(level));
  EXPECT_NEAR(loudness.levels.back(), std::log(0.0001), 1e-9);
}

TEST(CameraDelayMeter, StretchesSpreadOverTheVideo) {
  struct Case {
    double durationMs;
    std::vector<double> starts;
    double length;
  };
  // The cases cover an empty video, one shorter than a stretch, exactly one stretch, overlapping
  // stretches at 25 s, stretches laid end to end at 60 s, and gaps of 8 s between them at 100 s.
  const Case cases[] = {
      {0, {0}, 0},
      {8000, {0}, 8000},
      {10000, {0}, 10000},
      {25000, {0, 7500, 15000}, 10000},
      {60000, {0, 10000, 20000, 30000, 40000, 50000}, 10000},
      {100000, {0, 18000, 36000, 54000, 72000, 90000}, 10000},
  };
  for (const Case& c : cases) {
    auto plan = CameraDelayMeter::stretches(c.durationMs);
    EXPECT_EQ(plan.startsMs, c.starts) << c.durationMs;
    EXPECT_EQ(plan.lengthMs, c.length) << c.durationMs;
  }
}

TEST(CameraDelayMeasurement, ADelayNeedsAClearPeakAndIsLeftOutOfTheJsonOtherwise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double correlation, prominence;
    bool hasDelay;
  };
  // The second case sits exactly on both limits and still has a delay. The next two miss one limit
  // each, and the last two put a NaN on either side.
  for (const Case& c : {Case{0.5, 0.3, true}, Case{0.1, 0.08, true}, Case{0.12, 0.05, false},
                        Case{0.09, 0.5, false}, Case{nan, 0.5, false}, Case{0.5, nan, false}}) {
    auto m =
        CameraDelayMeasurement::from(LipSyncLag::Estimate{110, c.correlation, c.prominence, 60});
    EXPECT_EQ(m.delayMs.has_value(), c.hasDelay) << c.correlation << " " << c.prominence;
    // The count survives even when the delay is withheld.
    EXPECT_EQ(m.sampleCount, 60);
  }
  EXPECT_EQ(CameraDelayMeasurement::from(std::nullopt), CameraDelayMeasurement{});

  auto json = [](const CameraDelayMeasurement& m) { return platform::json::toJSON(m); };
  // The key itself must be missing, not present with a null value.
  EXPECT_EQ(json(CameraDelayMeasurement{}).find("delayMs"), std::string::npos);
  EXPECT_NE(json(CameraDelayMeasurement{110, 0.5, 0.3, 60}).find("\"delayMs\":110"),
            std::string::npos);
}

}  // namespace
}  // namespace halvard::camera_sync
