#include <native_bridge_node/LookBackoff.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using native_bridge_node::LookBackoff;

// The turns (from 0) on which a look is made, each finding work or not as `finds` says.
template <class Finds>
std::vector<int> looksOver(int turns, Finds finds) {
  LookBackoff backoff;
  std::vector<int> looks;
  for (int turn = 0; turn < turns; ++turn) {
    if (!backoff.shouldLook()) continue;
    looks.push_back(turn);
    backoff.looked(finds(turn));
  }
  return looks;
}

TEST(LookBackoffTest, LooksEveryTurnWhileLooksFindWork) {
  EXPECT_EQ(looksOver(1000, [](int) { return true; }).size(), 1000u);
}

TEST(LookBackoffTest, LooksThatFindNothingGrowRareButNeverStop) {
  const std::vector<int> looks = looksOver(100000, [](int) { return false; });
  const std::vector<int> first(looks.begin(), looks.begin() + 9);
  EXPECT_EQ(first, (std::vector<int>{0, 2, 6, 14, 30, 62, 126, 190, 254}));
  // One look in 64 turns at most, and still one in every 64: answers that turn quick again are
  // found.
  EXPECT_LE(looks.size(), 100000u / 64 + 7);
  for (std::size_t i = 1; i < looks.size(); ++i) EXPECT_LE(looks[i] - looks[i - 1], 64);
}

TEST(LookBackoffTest, OneLookThatFindsWorkBringsBackLooksEveryTurn) {
  // Misses for the first 200 turns, then every look finds work.
  const std::vector<int> looks = looksOver(400, [](int turn) { return turn >= 200; });
  ASSERT_FALSE(looks.empty());
  std::size_t firstHit = 0;
  while (looks[firstHit] < 200) ++firstHit;
  EXPECT_LE(looks[firstHit], 200 + 64);
  // From the first hit on, no turn is skipped.
  EXPECT_EQ(looks.size() - firstHit, static_cast<std::size_t>(400 - looks[firstHit]));
}

}  // namespace
