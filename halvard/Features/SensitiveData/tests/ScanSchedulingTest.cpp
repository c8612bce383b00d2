// The chunk plan, the progress count and its hook, a failing scan's last lines, and read
// scheduling: bands, settling, re-reading, waiting limits, read looks and the look-back.
#include <gtest/gtest.h>

#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/ReadScheduling.h>
#include <halvard/sensitive_data/Scanner.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

TEST(PlanChunks, CutsTheDurationIntoChunksOfFourToNinetySeconds) {
  struct Case {
    int64_t durationMs;
    size_t count;
    Chunk first;
    Chunk last;
  };
  for (const Case& c :
       {Case{10000, 3, {0, 4000}, {8000, 10000}}, Case{3600000, 40, {0, 90000}, {3510000, 3600000}},
        Case{120000, 24, {0, 5000}, {115000, 120000}}, Case{4000, 1, {0, 4000}, {0, 4000}},
        Case{4001, 2, {0, 4000}, {4000, 4001}}}) {
    SCOPED_TRACE(c.durationMs);
    const auto chunks = planChunks(c.durationMs, 8);
    ASSERT_EQ(chunks.size(), c.count);
    EXPECT_EQ(chunks.front(), c.first);
    EXPECT_EQ(chunks.back(), c.last);
  }
  EXPECT_TRUE(planChunks(0, 8).empty());
}

class ProgressHook : public ::testing::Test {
 protected:
  void SetUp() override {
    reportProgress() = [this](double v) { values.push_back(v); };
  }
  void TearDown() override {
    reportProgress() = [](double) {};
  }
  std::vector<double> values;
};

TEST_F(ProgressHook, OnlyRealProgressOfTheProgressTypeReachesTheHook) {
  using platform::json::Object;
  Object real;
  real.set("type", "progress");
  real.set("progress", 0.5);
  printJSON(real);
  Object integer;
  integer.set("type", "progress");
  integer.set("progress", int64_t(1));
  printJSON(integer);
  Object other;
  other.set("type", "log");
  other.set("progress", 0.7);
  printJSON(other);
  Object untyped;
  untyped.set("progress", 0.9);
  printJSON(untyped);
  printJSON(Object());
  EXPECT_EQ(values, (std::vector<double>{0.5}));
}

TEST_F(ProgressHook, EachWholePercentIsReportedOnce) {
  ScanResults results;
  results.addProgress(0, 10000);      // the first call always reports: 0 %
  results.addProgress(4190, 10000);   // 41.9 %
  results.addProgress(5, 10000);      // 41.95 %: unchanged
  results.addProgress(5, 10000);      // 42.0 %
  results.addProgress(99999, 10000);  // beyond the total: 100 %
  results.addProgress(1, 10000);
  EXPECT_EQ(values, (std::vector<double>{0, 0.41, 0.42, 1}));
  ScanResults empty;
  empty.addProgress(5, 0);  // a total of 0 divides by 1
  EXPECT_EQ(values.back(), 1);
}

// Chunks finish on several threads at once: the hook still sees each percentage once, rising.
TEST_F(ProgressHook, ConcurrentChunksReportRisingPercentages) {
  constexpr int64_t kThreads = 8, kCalls = 2000;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    values.clear();
    ScanResults results;
    std::vector<std::thread> threads;
    for (int64_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&results] {
        for (int64_t c = 0; c < kCalls; ++c) results.addProgress(1, kThreads * kCalls);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_FALSE(values.empty());
    ASSERT_TRUE(std::is_sorted(values.begin(), values.end()));
    ASSERT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
    ASSERT_EQ(values.back(), 1);
  }
}

// Chunks whose readers fail together fail at once: the first failure's log line and line end the
// output, each once, and the process exits with 1.
TEST(ScanFailureDeathTest, ThreadsFailingAtOnceLeaveOneFailureLast) {
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            fail("Decoding failed: the reader was made to fail");
          });
        }
        for (auto& t : threads) t.join();
      },
      ::testing::ExitedWithCode(1),
      "^\\[error\\] Sensitive data scan failed: Decoding failed: the reader was made to fail\n"
      "Sensitive data scan failed: Decoding failed: the reader was made to fail\n$");
}

// A cascade that cannot be read is refused with its path.
TEST(FaceCascade, IsReadOrRefusedWithItsPath) {
  for (const std::string path : {"/nonexistent/cascade.bin", "/tmp"}) {
    try {
      loadPicoCascade(path);
      ADD_FAILURE() << path;
    } catch (const SensitiveDataScanError& error) {
      EXPECT_EQ(error.message(), "Cannot read the face cascade at " + path);
      EXPECT_EQ(error.name(), "SensitiveDataScanError");
    }
  }
}

// The cascade's bytes: a header, then per tree its tests, leaves and threshold, nothing more.
TEST(FaceCascade, IsParsedTreeByTree) {
  const auto file = [](int32_t depth, int32_t trees, size_t body) {
    std::vector<uint8_t> bytes(16 + body, 0);
    for (int i = 0; i < 4; ++i) {
      bytes[8 + size_t(i)] = uint8_t(uint32_t(depth) >> (8 * i));
      bytes[12 + size_t(i)] = uint8_t(uint32_t(trees) >> (8 * i));
    }
    return bytes;
  };
  // Depth 1: one test of 4 bytes, 2 leaves and a threshold, 16 bytes a tree.
  std::vector<uint8_t> two = file(1, 2, 32);
  two[16] = 0xFF;                          // the first test's first byte: -1
  two[20 + 3] = 0x3F, two[20 + 2] = 0x80;  // its first leaf: 1.0f
  const PicoCascade cascade = parsePicoCascade(two, "c");
  EXPECT_EQ(cascade.depth, 1);
  EXPECT_EQ(cascade.treeCount, 2);
  EXPECT_EQ(cascade.nodeTests.size(), 16u);  // slot 0 of each tree stays empty
  EXPECT_EQ(cascade.nodeTests[4], -1);
  EXPECT_EQ(cascade.leafValues, (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(cascade.thresholds.size(), 2u);
  const struct {
    std::vector<uint8_t> bytes;
    std::string message;
  } refused[] = {
      {file(0, 1, 16), "Not a pico cascade: c"},
      {file(9, 1, 16), "Not a pico cascade: c"},
      {file(1, 0, 0), "Not a pico cascade: c"},
      {file(1, 2, 31), "Not a pico cascade (truncated): c"},          // ends inside its last tree
      {file(8, 0x7FFFFFFF, 0), "Not a pico cascade (truncated): c"},  // far more than it holds
      {std::vector<uint8_t>(12, 0), "Not a pico cascade: c"},
      {file(1, 2, 33), "Not a pico cascade (trailing bytes): c"},
  };
  for (const auto& r : refused) {
    try {
      parsePicoCascade(r.bytes, "c");
      ADD_FAILURE() << r.message;
    } catch (const SensitiveDataScanError& error) {
      EXPECT_EQ(error.message(), r.message);
    }
  }
}

TEST(ReadingBands, WidenMergeAndFallBackToTheWholeFrame) {
  const TileGrid grid(1920, 1080);  // 34 tile rows, the last 24 pixels high
  auto due = [&](std::initializer_list<int> rows) {
    std::vector<bool> d(size_t(grid.tilesY), false);
    for (int r : rows) d[size_t(r)] = true;
    return readingBands(d, grid);
  };
  EXPECT_EQ(due({0}), (std::vector<Rectangle>{{0, 0, 1920, 96}}));
  EXPECT_EQ(due({10}), (std::vector<Rectangle>{{0, 256, 1920, 160}}));
  EXPECT_EQ(due({10, 14}), (std::vector<Rectangle>{{0, 256, 1920, 288}}));
  EXPECT_EQ(due({10, 16}), (std::vector<Rectangle>{{0, 256, 1920, 160}, {0, 448, 1920, 160}}));
  EXPECT_EQ(due({33}), (std::vector<Rectangle>{{0, 992, 1920, 88}}));
  EXPECT_EQ(due({2, 10, 18}).size(), 3u);  // 480 pixels: not above 486
  EXPECT_EQ(due({2, 10, 18, 26}), (std::vector<Rectangle>{{0, 0, 1920, 1080}}));
  EXPECT_TRUE(due({}).empty());
}

// One chunk's scheduling on a 10 × 34 tile grid, with the looks under the test's control: look
// k (0 to 15) has one bright block at position k, look -1 is flat; no two are alike.
class Schedule : public ::testing::Test {
 protected:
  Schedule()
      : grid(320, 1080),
        looks(size_t(grid.tileCount()) * 16, 0),
        schedule(grid, options, looks.data(), std::vector<int64_t>(size_t(grid.tileCount()), 0)) {
    schedule.wholeScreenRead(0, [](const Rectangle&, int64_t) {});  // every flat look is read
  }

  void setLook(int64_t tile, int look) {
    std::memset(&looks[size_t(tile * 16)], 0, 16);
    if (look >= 0) looks[size_t(tile * 16 + look)] = 250;
  }
  std::vector<Rectangle> readAt(int64_t t) {
    reads.clear();
    schedule.readDueTiles(t, false, [&](const Rectangle& band, int64_t) { reads.push_back(band); });
    return reads;
  }
  void change(int64_t tile, int look, int64_t t, int64_t count = 1) {
    setLook(tile, look);
    schedule.tileChangedMs[size_t(tile)] = t;
    schedule.noteChangedTile(tile, t, count);
  }

  Options options;
  TileGrid grid;
  std::vector<uint8_t> looks;
  ReadSchedule schedule;
  std::vector<Rectangle> reads;
};

TEST_F(Schedule, ARowIsReadOnceSettledAndNotTooSoonAgain) {
  EXPECT_FALSE(schedule.hasDirtyTile());
  change(55, 1, 800);  // row 5
  EXPECT_TRUE(readAt(900).empty());
  EXPECT_EQ(readAt(1000), (std::vector<Rectangle>{{0, 96, 320, 160}}));  // settled 120 ms
  change(55, 2, 1100);
  // Settled at 1220, but read again only 400 ms after 1000, when the 300 ms limit ends too.
  for (int64_t t : {1150, 1250, 1300, 1350}) EXPECT_TRUE(readAt(t).empty()) << t;
  EXPECT_EQ(readAt(1400).size(), 1u);
}

TEST_F(Schedule, ATileChangingAtEverySampleIsReadOnceItWaitedItsLimit) {
  int look = 1;
  for (int64_t t = 500; t < 800; t += 50) {
    change(12, look++, t);
    EXPECT_TRUE(readAt(t).empty()) << t;
  }
  change(12, 7, 800);
  EXPECT_EQ(readAt(800).size(), 1u);    // dirty since 500: 300 ms
  schedule.stripeMaxDirtyMs[0] = 1000;  // a scrolling stripe waits longer
  const int cycle[] = {8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5, 6};
  int n = 0;
  for (int64_t t = 850; t < 1850; t += 50) {
    change(12, cycle[n++ % 14], t);
    EXPECT_TRUE(readAt(t).empty()) << t;
  }
  change(12, 8, 1850);
  EXPECT_EQ(readAt(1850).size(), 1u);
}

TEST_F(Schedule, ABlinkingCaretStopsBeingRead) {
  int64_t t = 1000;  // the caret hidden (flat) was read at 0
  change(33, 3, t);  // shown
  EXPECT_EQ(readAt(t + 500).size(), 1u);
  for (int blink = 0; blink < 6; ++blink) {
    t += 1000;
    change(33, blink % 2 ? 3 : -1, t);  // back to a read look: clean again
    EXPECT_FALSE(schedule.hasDirtyTile()) << blink;
    EXPECT_TRUE(readAt(t + 500).empty());
  }
  // Among 9 changed tiles the read looks are not consulted: they all become dirty.
  for (int64_t tile = 0; tile < 9; ++tile) change(tile, -1, t + 1000, 9);
  EXPECT_TRUE(schedule.hasDirtyTile());
}

TEST_F(Schedule, TheFinalReadShowsARowWhoseTextWentBackToALookReadBefore) {
  change(75, 5, 1000);  // row 7: text shown, and read
  EXPECT_EQ(readAt(1200).size(), 1u);
  change(75, -1, 2000);  // gone again: back to the flat look read at 0, so clean and not read
  change(205, 6, 2000);  // row 20: shown, and read after it changed
  EXPECT_EQ(readAt(2200), (std::vector<Rectangle>{{0, 576, 320, 160}}));
  EXPECT_FALSE(schedule.hasDirtyTile());
  // No read has shown row 7 without its text: the chunk's last frame does.
  reads.clear();
  std::vector<int64_t> times;
  schedule.finalRead(3950, [&](const Rectangle& band, int64_t at) {
    reads.push_back(band);
    times.push_back(at);
  });
  EXPECT_EQ(reads, (std::vector<Rectangle>{{0, 160, 320, 160}}));
  EXPECT_EQ(times, (std::vector<int64_t>{3950}));
  reads.clear();
  schedule.finalRead(4000, [&](const Rectangle& band, int64_t) { reads.push_back(band); });
  EXPECT_TRUE(reads.empty());
}

TEST_F(Schedule, TheLookBackReadsTheRowsOfABurstFromThePreviousFrame) {
  for (int64_t tile = 40; tile < 50; ++tile) change(tile, 4, 1000, 10);  // row 4, at 1000
  std::vector<Rectangle> backReads;
  std::vector<int64_t> times;
  std::vector<int64_t> changed;
  for (int64_t tile = 40; tile < 50; ++tile) changed.push_back(tile);
  schedule.lookBackRead(changed, 1000, [&](const Rectangle& band, int64_t at) {
    backReads.push_back(band);
    times.push_back(at);
  });
  EXPECT_EQ(backReads, (std::vector<Rectangle>{{0, 64, 320, 160}}));
  EXPECT_EQ(times, (std::vector<int64_t>{1000}));
  EXPECT_TRUE(schedule.hasDirtyTile());  // no marking: the tiles stay dirty
  EXPECT_EQ(schedule.rowReadMs()[4], 1000);
  // Read once for that moment: not again.
  backReads.clear();
  schedule.lookBackRead(changed, 1000,
                        [&](const Rectangle& band, int64_t) { backReads.push_back(band); });
  EXPECT_TRUE(backReads.empty());
  // The final read cleans what is left.
  schedule.finalRead(1050, [&](const Rectangle& band, int64_t) { backReads.push_back(band); });
  EXPECT_EQ(backReads.size(), 1u);
  EXPECT_FALSE(schedule.hasDirtyTile());
}

}  // namespace
}  // namespace halvard::sensitive_data
