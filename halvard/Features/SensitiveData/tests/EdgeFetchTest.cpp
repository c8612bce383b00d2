// The edge refiner's frame fetch on a real recording (the scan fixtures' text-x264.mp4: the
// address appears at frame 30, 1000 ms; the card number goes at frame 135, 4500 ms), and the
// frame-exact edges found in what it fetched.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

std::vector<double> timesOf(const EdgeRefiner::CropList& list) {
  std::vector<double> times;
  for (const auto& c : list) times.push_back(c.timeMs);
  std::sort(times.begin(), times.end());
  return times;
}

TEST(EdgeFetchTest, GroupsReadTheirFramesOnceAndTheEdgesFallOnTheChangedFrames) {
  Options options;
  options.videoPath =
      std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/fixtures/scan/text-x264.mp4";
  const Scanner scanner(options);
  const ChangeTimeline timeline;
  EdgeRefiner refiner(scanner, timeline, {});
  auto item = std::make_shared<TrackedItem>();
  item->kind = "email";
  item->key = foldedKey("user@example.com");
  const std::vector<EdgeRefiner::Edge> edges = {
      {item, true, Rectangle(30, 110, 280, 40), 1000, {{934, 1000}}},
      {item, false, Rectangle(30, 190, 300, 40), 4467, {{4467, 4500}}}};
  const auto requests = EdgeRefiner::requests(edges);
  EXPECT_EQ(EdgeRefiner::requestGroups(requests).size(), 2u);
  const auto lists = refiner.fetchCrops(requests, edges);
  ASSERT_EQ(lists.size(), 2u);
  // The frame at 1000 ms is asked for twice and cut once; times are the frames' own.
  const std::vector<double> first = timesOf(lists[0]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_NEAR(first[0], 933.333, 0.001);
  EXPECT_NEAR(first[1], 966.667, 0.001);
  EXPECT_EQ(first[2], 1000.0);
  const std::vector<double> second = timesOf(lists[1]);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NEAR(second[0], 4466.667, 0.001);
  EXPECT_EQ(second[1], 4500.0);
  for (size_t e = 0; e < lists.size(); ++e) {
    for (const auto& c : lists[e]) {
      EXPECT_EQ(c.crop.widthPx, e == 0 ? 280 : 300);
      EXPECT_EQ(c.crop.heightPx, 40);
    }
  }
  // Each group reads from the key frame before it to 2 ms past its last request: frames 0 to 30,
  // and 120 (4000 ms) to 135.
  EXPECT_EQ(refiner.decodedFrames(), 31 + 16);

  EXPECT_EQ(refiner.edgeFrameMs(edges[0], lists[0]), 1000.0);
  EXPECT_EQ(refiner.edgeFrameMs(edges[1], lists[1]), 4500.0);
  EXPECT_EQ(refiner.ocrReads(), 0);
}

TEST(EdgeFetchTest, NoEdgesReadNothing) {
  Options options;
  options.videoPath =
      std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/fixtures/scan/text-x264.mp4";
  const Scanner scanner(options);
  const ChangeTimeline timeline;
  EdgeRefiner refiner(scanner, timeline, {0, 50});
  auto plain = std::make_shared<TrackedItem>();
  plain->keyframes = {{0, Rectangle(40, 120, 200, 20)}};
  plain->startMs = 0;
  plain->endMs = 6000;
  refiner.refine({plain});
  EXPECT_EQ(refiner.decodedFrames(), 0);
  EXPECT_EQ(refiner.refinedEdges(), 0);
  EXPECT_EQ(plain->startMs, 0);
  EXPECT_FALSE(plain->exactStartMs);
}

// A carried end on the scan fixtures' scroll.mp4: "bob@example.net", line 5 of a page at rest until
// 1 s, goes up 20 rows a frame from then on. Its end falls on the first frame that has none of
// its ink rows (as the first frame shows them) left inside the frame.
TEST(EdgeFetchTest, ACarriedEndFallsOnTheFirstFrameWithoutTheItemsRows) {
  Options options;
  options.videoPath =
      std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/fixtures/scan/scroll.mp4";
  const Scanner scanner(options);
  // The address's rows: light pixels in its columns below the line above it (the line below it
  // starts under the frame's bottom).
  int64_t top = -1, bottom = -1;
  {
    ChunkFrames frames([&](bool isDecoded) { return scanner.makeChunkReader(0, 40, isDecoded); },
                       scanner.grid().widthPx, scanner.grid().heightPx,
                       scanner.declaresReordering());
    const auto first = frames.next([](int64_t) { return true; });
    ASSERT_TRUE(first);
    const auto& image = *first->image;
    for (int64_t y = 300; y < scanner.grid().heightPx; ++y) {
      for (int64_t x = 40; x < 260; ++x) {
        if (image.baseAddress(0)[y * image.bytesPerRow(0) + x] > 128) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
      }
    }
  }
  ASSERT_GT(top, 300);
  const Rectangle rect(36, double(top - 2), 240, double(bottom - top + 5));
  auto item = std::make_shared<TrackedItem>();
  item->kind = "email";
  item->key = foldedKey("bob@example.net");
  item->startMs = 0;
  item->endMs = 2000;
  item->keyframes = {{0, rect}, {1000, rect}, {2000, rect.offsetBy(0, -600)}};
  item->carriedEnd = CarriedEdge{900, 2000, rect};
  const ChangeTimeline timeline;
  EdgeRefiner refiner(scanner, timeline, {});
  refiner.refine({item});
  const int64_t gone = 30 + bottom / 20 + 1;  // the first frame with its last row above row 0
  ASSERT_TRUE(item->exactEndMs);
  EXPECT_NEAR(*item->exactEndMs, double(gone) * 1000 / 30, 0.01);
  EXPECT_EQ(refiner.refinedEdges(), 1);
  // Its cover follows it to the frame before.
  EXPECT_EQ(item->keyframes.back().rect, rect.offsetBy(0, -20.0 * double(gone - 1 - 30)));
}

}  // namespace
}  // namespace halvard::sensitive_data
