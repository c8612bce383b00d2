/*
 * Tests the window accumulation and the run search separately, on hand-made numbers instead of
 * audio files. The run cases share one table and one loop, and the 64-bit limit has a test of its
 * own.
 */
#include "halvard/silence/WindowLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "halvard/silence/SilenceError.h"

namespace halvard::silence {
namespace {

TEST(WindowLevels, CarriesAWindowAcrossBlocksAndMeasuresTheUnfinishedLastOne) {
  WindowLevels levels(4);
  const std::vector<float> first{1, 1, 1};
  const std::vector<float> second{1, 0.5f, 0.5f};
  levels.add(first);
  // An empty block must leave the pending window of three samples as it is.
  levels.add({});
  // The first sample completes a window of four ones, with level 1. The other two open the next
  // window, whose level is the root of (0.25 + 0.25) / 2, so 0.5.
  levels.add(second);
  ASSERT_EQ(levels.levels.size(), 1u);
  EXPECT_DOUBLE_EQ(levels.levels[0], 1.0);
  levels.finish();
  ASSERT_EQ(levels.levels.size(), 2u);
  EXPECT_DOUBLE_EQ(levels.levels[1], 0.5);  // over the two samples it holds, not four
  // Nothing is pending any more, so a repeated call must not append another level.
  levels.finish();
  EXPECT_EQ(levels.levels.size(), 2u);
}

struct RunCase {
  const char* what;
  std::vector<double> levels;
  double ratio;
  std::int64_t minMs;
  std::vector<SilenceChunk> expected;
};

TEST(QuietRuns, FindsRunsOfQuietWindows) {
  const std::vector<RunCase> cases = {
      {"no levels", {}, 0.5, 10, {}},
      {"ratio 0 is never under", {0, 0, 1}, 0, 10, {}},
      {"all zero", {0, 0, 0}, 1, 10, {}},
      {"a run exactly the minimum is kept", {1, 0.1, 0.1, 1}, 0.5, 20, {{10, 30, 0.1, 20}}},
      {"one window shorter is dropped", {1, 0.1, 1}, 0.5, 20, {}},
      {"two runs split by one loud window",
       {0.2, 1, 0.1, 0.3},
       0.5,
       10,
       {{0, 10, 0.2, 10}, {20, 40, 0.2, 20}}},
      {"a run to the end ends after the last window", {1, 0.1}, 0.5, 10, {{10, 20, 0.1, 10}}},
      {"the loudest window at ratio 1 stays loud", {1, 0.999}, 1, 10, {{10, 20, 0.999, 10}}},
  };
  for (const RunCase& c : cases) {
    // Windows last 10 ms in each case, so a run over windows 1 and 2 spans 10 to 30 ms.
    const auto chunks = quietRuns(c.levels, c.ratio, c.minMs, 10);
    // Stops the test on a size mismatch, before the loop could index past the expected chunks.
    ASSERT_EQ(chunks.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].startMs, c.expected[i].startMs) << c.what;
      EXPECT_EQ(chunks[i].endMs, c.expected[i].endMs) << c.what;
      EXPECT_EQ(chunks[i].durationMs, c.expected[i].durationMs) << c.what;
      // The mean is a rounded floating-point value and gets a tolerance; the times are integers
      // and must match exactly.
      EXPECT_NEAR(chunks[i].avgAmplitude, c.expected[i].avgAmplitude, 1e-12) << c.what;
    }
  }
}

TEST(QuietRuns, RefusesTimesBeyondSixtyFourBits) {
  // Half the maximum, rounded down: two windows end at the maximum minus 1, which fits, and three
  // overflow.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
  EXPECT_NO_THROW(quietRuns({1, 0}, 0.5, 1, huge));
  EXPECT_THROW(quietRuns({1, 0, 0}, 0.5, 1, huge), SilenceError);
}

}  // namespace
}  // namespace halvard::silence
