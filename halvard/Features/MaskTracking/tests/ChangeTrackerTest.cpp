/*
 * Tables of cases fix how ChangeTracker opens, closes and merges spans, and how mergingNearby and
 * millisecondsText behave at their edges.
 */
#include "halvard/mask_tracking/ChangeTracker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "halvard/mask_tracking/MaskTrackingError.h"

namespace halvard::mask_tracking {
namespace {

using geometry::TimeSpan;

// One run of samples, the end time given to finish and the spans expected back; `what` names the
// case when it fails.
struct TrackCase {
  const char* what;
  std::vector<std::pair<double, double>> samples;  // time, score
  double endMs;
  std::vector<TimeSpan> expected;
};

TEST(ChangeTracker, OpensAndClosesChangesOnTheSmoothedScore) {
  // In the closing case the means from 200 on are 0.55, 0.7, 0.7 and 1, so the change ends at 500
  // although the scores are back at 300. In the merging case the mean returns to 1 at 400 and
  // drops to 0.67 at 600; that gap of 200 joins both spans.
  const std::vector<TrackCase> cases = {
      {"never changes", {{100, 1}, {200, 1}, {300, 0.9}}, 400, {}},
      {"no samples", {}, 100, {}},
      {"one low score at once opens a change, open to the end",
       {{100, 0.1}, {200, 0.1}},
       250,
       {{100, 250}}},
      {"closes only when the mean of the last three is back",
       {{100, 1}, {200, 0.1}, {300, 1}, {400, 1}, {500, 1}},
       600,
       {{200, 500}}},
      {"a smoothed score of exactly the threshold is similar", {{100, 0.88}}, 200, {}},
      {"spans 200 ms apart merge",
       {{100, 0}, {200, 1}, {300, 1}, {400, 1}, {500, 1}, {600, 0}},
       700,
       {{100, 700}}},
  };
  for (const TrackCase& c : cases) {
    // Each case needs a fresh tracker, since the window and the open state carry over between
    // calls to add.
    ChangeTracker tracker;
    for (auto [t, score] : c.samples) tracker.add(t, score);
    EXPECT_EQ(tracker.finish(c.endMs), c.expected) << c.what;
  }
}

TEST(MergingNearby, MergesGapsOfAtMost200MsInStartOrder) {
  // A gap of 300 - 100 = 200 still merges and 201 does not. The third case gives its spans out of
  // order to show the sorting.
  const std::vector<std::pair<std::vector<TimeSpan>, std::vector<TimeSpan>>> cases = {
      {{{0, 100}, {300, 400}}, {{0, 400}}},
      {{{0, 100}, {301, 400}}, {{0, 100}, {301, 400}}},
      {{{300, 400}, {0, 100}}, {{0, 400}}},
      {{{0, 500}, {100, 200}}, {{0, 200}}},  // a contained span ends the merged one, as given
      {{}, {}},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(mergingNearby(in), expected);
}

TEST(MaskTrackingError, WritesTheTimeAsTheShortestDecimalWithAPoint) {
  // 1500.25 and 0.1 already have a point, so nothing is appended to them.
  const std::vector<std::pair<double, const char*>> cases = {
      {1500, "1500.0"}, {0, "0.0"}, {1500.25, "1500.25"}, {0.1, "0.1"}, {-40, "-40.0"}};
  for (auto [ms, text] : cases) EXPECT_EQ(millisecondsText(ms), text);
  EXPECT_EQ(MaskTrackingError::noReferenceFrame("/v.mp4", 1500).message(),
            "No frame at 1500.0 ms of /v.mp4 to compare with");
  EXPECT_EQ(MaskTrackingError::noReferenceFrame("/v.mp4", 1500).name(), "MaskTrackingError");
}

}  // namespace
}  // namespace halvard::mask_tracking
