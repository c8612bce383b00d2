#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::media::mapTimeFromRangeToRange;
using platform::media::MediaTime;
using platform::media::MediaTimeRange;

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
  EXPECT_EQ(MediaTime(1, 30), MediaTime(20, 600));
  EXPECT_LT(MediaTime(1, 30), MediaTime(3001, 90000));
  EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(INT64_MIN + 1, 1));
  EXPECT_LT(MediaTime(INT64_MAX, 1), MediaTime::positiveInfinity());
  // Invalid and indefinite sort after every number and never equal one.
  EXPECT_GT(MediaTime::invalid(), MediaTime::positiveInfinity());
  EXPECT_NE(MediaTime::invalid(), MediaTime::zero());
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime(5, 0).seconds()));
}

TEST(MediaTime, ArithmeticKeepsExactnessAndSaturates) {
  EXPECT_EQ(MediaTime(1, 30) + MediaTime(1, 48000), MediaTime(1601, 48000));
  EXPECT_EQ(MediaTime(1, 3) - MediaTime(1, 3), MediaTime::zero());
  EXPECT_EQ(MediaTime(INT64_MAX, 1) + MediaTime(1, 1), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime(5, 1) + MediaTime::positiveInfinity(), MediaTime::positiveInfinity());
  EXPECT_FALSE((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).isValid());
  EXPECT_EQ(MediaTime::fromSeconds(1.5, 600), MediaTime(900, 600));
  EXPECT_FALSE(MediaTime::fromSeconds(NAN, 600).isValid());
  EXPECT_EQ(MediaTime::fromSeconds(1e300, 600), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime(1001, 30000).convertedTo(600).value(), 20);
}

TEST(MediaTime, MapsBetweenRanges) {
  struct Case {
    MediaTime time;
    MediaTimeRange from, to;
    MediaTime expected;
  };
  const Case cases[] = {
      // An edit that starts the media at 1 s: media 1 s is track 0.
      {MediaTime(15360, 15360),
       {MediaTime(15360, 15360), MediaTime(30720, 15360)},
       {MediaTime(0, 1000), MediaTime(2000, 1000)},
       MediaTime(0, 1000)},
      {MediaTime(23040, 15360),
       {MediaTime(15360, 15360), MediaTime(30720, 15360)},
       {MediaTime(0, 1000), MediaTime(2000, 1000)},
       MediaTime(500, 1000)},
      // Media played at half speed stretches.
      {MediaTime(1, 1),
       {MediaTime(0, 1), MediaTime(2, 1)},
       {MediaTime(10, 1), MediaTime(4, 1)},
       MediaTime(12, 1)},
      // An empty source collapses onto the target's start.
      {MediaTime(7, 1),
       {MediaTime(7, 1), MediaTime(0, 1)},
       {MediaTime(3, 1), MediaTime(1, 1)},
       MediaTime(3, 1)},
      // Ranges that run to the end shift.
      {MediaTime(1024, 512),
       {MediaTime(512, 512), MediaTime::positiveInfinity()},
       {MediaTime(0, 600), MediaTime::positiveInfinity()},
       MediaTime(600, 600)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapTimeFromRangeToRange(c.time, c.from, c.to), c.expected)
        << c.time.debugDescription();
  }
  MediaTimeRange range{MediaTime(1, 1), MediaTime(2, 1)};
  EXPECT_TRUE(range.containsTime(MediaTime(1, 1)));
  EXPECT_FALSE(range.containsTime(MediaTime(3, 1)));
  EXPECT_FALSE(range.containsTime(MediaTime::invalid()));
}
