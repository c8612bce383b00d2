/*
 * Checks lookups on small hand-built change timelines: the look a tile had at a moment, the
 * changes inside a time window, and whether many tiles changed together. One helper marks listed
 * tiles in a bitmap, the other stands for a change of the whole screen. The timeline tests pass
 * such samples in time order and compare the answers with expected values; the last test queries
 * single samples directly.
 */
#include <halvard/sensitive_data/ChangeTimeline.h>

#include <gtest/gtest.h>

using namespace halvard::sensitive_data;

namespace {

constexpr int64_t kTiles = 100;

// A change sample over a grid of 100 tiles; looks are stored when `withLooks`, each tile's bytes
// all equal to `look`.
ChangeSample changed(int64_t timeMs, std::vector<int64_t> tiles, bool withLooks, uint8_t look) {
  ChangeSample s;
  s.timeMs = timeMs;
  // Rounded up to whole 64-bit words: 100 tiles take 2 words, and tile 70 is bit 6 of word 1.
  s.changedTiles.assign((kTiles + 63) / 64, 0);
  for (int64_t t : tiles) s.changedTiles[size_t(t / 64)] |= uint64_t(1) << (t % 64);
  if (withLooks) {
    // List and looks run in the same order, 16 bytes per tile. Without them the bitmap still
    // reports the change, but no look can be found.
    s.changedTileList = tiles;
    s.signatures = std::vector<uint8_t>(16 * tiles.size(), look);
  }
  s.stripeShiftsPx.assign(8, 0);
  return s;
}

ChangeSample everything(int64_t timeMs, uint8_t look) {
  ChangeSample s;
  s.timeMs = timeMs;
  s.isEverything = true;
  s.signatures = std::vector<uint8_t>(16 * kTiles, look);
  return s;
}

}  // namespace

TEST(ChangeTimeline, LookOfATileAsOfAMoment) {
  ChangeTimeline timeline{
      {everything(0, 1), changed(1000, {7, 8}, true, 2), changed(2000, {7}, false, 0)}};
  // A look holds from its sample's own time on. Tile 7 has none at 2500 because its latest change,
  // at 2000, stored no look; the older one is not used instead.
  const std::tuple<int64_t, int64_t, std::optional<uint8_t>> cases[] = {
      {7, -1, std::nullopt},   {7, 0, 1},    {7, 999, 1},  {7, 1000, 2}, {7, 1500, 2},
      {7, 2500, std::nullopt}, {8, 2500, 2}, {9, 5000, 1},
  };
  for (auto [tile, atMs, look] : cases) {
    auto found = timeline.signature(tile, atMs);
    ASSERT_EQ(found.has_value(), look.has_value()) << tile << "@" << atMs;
    if (look) {
      EXPECT_EQ((*found)[0], *look) << tile << "@" << atMs;
    }
  }
  EXPECT_FALSE(ChangeTimeline{}.signature(0, 10).has_value());
}

TEST(ChangeTimeline, ChangesInAnOpenClosedWindow) {
  ChangeTimeline timeline{{everything(0, 1), changed(400, {3}, true, 2), changed(450, {3}, true, 2),
                           changed(900, {3, 4}, true, 2)}};
  const std::vector<int64_t> tile3{3};
  using Span = ChangeTimeline::Span;
  struct Case {
    std::vector<int64_t> tiles;
    int64_t after, upTo;
    std::optional<Span> answer;
  };
  // The window leaves out its start and includes its end: from 400 to 900, tile 3 changes at 450
  // and 900, which become the span's two ends.
  const Case cases[] = {
      {{3}, 400, 900, Span{450, 900}}, {{3}, 399, 400, Span{400, 400}},
      {{3}, 900, 400, std::nullopt},   {{3}, 900, 900, std::nullopt},
      {{}, -1, 1000, std::nullopt},  // an empty list, even over a whole-screen sample
      {{4}, -1, 500, Span{0, 0}},    // the whole-screen sample counts
      {{5}, 0, 1000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline.changes(c.tiles, c.after, c.upTo), c.answer) << c.after << "," << c.upTo;
  }
}

TEST(ChangeTimeline, SuddenChangeNeedsHalfTheTilesAtOnce) {
  ChangeTimeline timeline{{everything(0, 1), changed(100, {1, 2, 3}, true, 2),
                           changed(200, {10, 11}, true, 2), changed(300, {12, 13}, true, 2)}};
  struct Case {
    std::vector<int64_t> tiles;
    int64_t after;
    bool sudden;
  };
  // Separate samples are not added up: tiles 10 to 13 are 4 of 6, but change in two steps.
  const Case cases[] = {
      {{1, 2, 3, 4}, -1, true},               // 3 of 4
      {{1, 2, 3}, -1, true},                  // all 3
      {{1, 2}, -1, false},                    // 1 or 2 tiles never
      {{10, 11, 12, 13, 14, 15}, -1, false},  // 2 of 6 at a time
      {{1, 2, 3, 4}, 100, false},             // the sample lies outside the window
      {{50, 51, 52}, -1, false},              // only the whole-screen sample covers them
  };
  for (const Case& c : cases) EXPECT_EQ(timeline.hasSuddenChange(c.tiles, c.after, 1000), c.sudden);
}

TEST(ChangeSample, TileTestsAndLooks) {
  // Tile 70 lies in the bitmap's second word and second in the list, so both offsets are
  // exercised.
  const ChangeSample s = changed(0, {2, 70}, true, 5);
  EXPECT_TRUE(s.hasChange(std::vector<int64_t>{1, 70}));
  EXPECT_FALSE(s.hasChange(std::vector<int64_t>{1, 3}));
  EXPECT_FALSE(everything(0, 1).hasChange(std::vector<int64_t>{}));
  EXPECT_TRUE(s.signature(70).has_value());
  EXPECT_FALSE(s.signature(3).has_value());
  EXPECT_FALSE(changed(0, {2}, false, 0).signature(2).has_value());
}
