// The edge refiner without video: edges and their candidates and crop rectangles, requests and
// their groups, the block look, the frame-exact search on synthetic crops (with text rendered for
// the re-reads) and the storing of results.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <RenderedText.h>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;
using Request = EdgeRefiner::Request;

const TileGrid kGrid(640, 360);
const Rectangle kFrame(0, 0, 640, 360);

ChangeSample changeAt(int64_t timeMs, const Rectangle& where) {
  ChangeSample sample;
  sample.timeMs = timeMs;
  sample.changedTiles.assign(size_t((kGrid.tileCount() + 63) / 64), 0);
  for (int64_t tile : kGrid.tiles(where))
    sample.changedTiles[size_t(tile / 64)] |= 1ull << (tile % 64);
  return sample;
}

Item itemAt(const Rectangle& rect) {
  auto item = std::make_shared<TrackedItem>();
  item->kind = "email";
  item->key = foldedKey("alice@example.com");
  item->startMs = 1000;
  item->endMs = 3000;
  item->keyframes = {{1000, rect}};
  item->lastSeenRect = rect;
  return item;
}

EdgeRefiner refinerOver(const ChangeTimeline& timeline, std::vector<int64_t> sampled) {
  return EdgeRefiner(
      kGrid, 2, false,
      [](int64_t, int64_t, bool) -> std::unique_ptr<ChunkSampleSource> {
        ADD_FAILURE() << "nothing is decoded here";
        return nullptr;
      },
      timeline, std::move(sampled));
}

GrayImage flat(int64_t w, int64_t h, uint8_t level) {
  return GrayImage{std::make_shared<const std::vector<uint8_t>>(size_t(w * h), level), w, h, {}};
}

TEST(EdgeRefinerTest, EdgesTakeTheChangesInsideTheBracketInTheItemsTiles) {
  const Rectangle place(100, 100, 200, 10);
  const Rectangle elsewhere(500, 300, 20, 20);
  ChangeTimeline timeline;
  timeline.samples = {changeAt(500, place), changeAt(600, elsewhere), changeAt(700, place),
                      changeAt(950, place), changeAt(1000, place),    changeAt(2950, place),
                      changeAt(3000, place)};
  EdgeRefiner refiner = refinerOver(timeline, {0, 450, 500, 650, 700, 900, 950, 1000, 2950, 3000});
  Item item = itemAt(place);
  item->startEvidence = StartEvidence{500, 1000};
  item->endEvidence = EndEvidence{2900, 3000};
  auto start = refiner.edge(item, true);
  ASSERT_TRUE(start);
  // The sample at the bracket's low end is not a candidate, the one at its high end is.
  EXPECT_EQ(start->candidates,
            (std::vector<EdgeRefiner::Candidate>{{650, 700}, {900, 950}, {950, 1000}}));
  EXPECT_EQ(start->presentMs, 1000);
  // 10 pixels high: widened by 6 on every side.
  EXPECT_EQ(start->cropRect, Rectangle(94, 94, 212, 22));
  auto end = refiner.edge(item, false);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->candidates, (std::vector<EdgeRefiner::Candidate>{{1000, 2950}, {2950, 3000}}));
  EXPECT_EQ(end->presentMs, 2900);

  // 40 pixels high: 16 on every side, also left and right; at the border clipped to the frame.
  ChangeTimeline bottom;
  bottom.samples = {changeAt(700, Rectangle(0, 330, 100, 30))};
  item->keyframes.front().rect = Rectangle(0, 330, 100, 40);
  start = refinerOver(bottom, {0}).edge(item, true);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->cropRect, Rectangle(0, 314, 116, 46));

  // No evidence, no change, or a change earlier than every sampled time.
  EXPECT_FALSE(refiner.edge(itemAt(place), true));
  EXPECT_FALSE(refiner.edge(itemAt(place), false));
  item = itemAt(elsewhere.offsetBy(-400, 0));
  item->startEvidence = StartEvidence{0, 1000};
  EXPECT_FALSE(refiner.edge(item, true));
  EdgeRefiner late = refinerOver(timeline, {800});
  item = itemAt(place);
  item->startEvidence = StartEvidence{0, 600};
  EXPECT_EQ(late.edge(item, true)->candidates, (std::vector<EdgeRefiner::Candidate>{{500, 500}}));

  // Left with less than 8 pixels of height inside the frame: no edge.
  item = itemAt(Rectangle(100, 366, 50, 10));
  item->startEvidence = StartEvidence{0, 1000};
  timeline.samples = {changeAt(700, Rectangle(100, 350, 50, 10))};
  EXPECT_FALSE(refinerOver(timeline, {0}).edge(item, true));
}

TEST(EdgeRefinerTest, CarriedEdgesFollowItemsThatMovedUpOrDownOnly) {
  const ChangeTimeline timeline;
  EdgeRefiner refiner = refinerOver(timeline, {});
  const Rectangle place(100, 100, 200, 20);
  for (const double sideways : {0.0, 3.0, 3.5}) {
    Item item = itemAt(place);
    // A keyframe beyond the span moved further: it does not count.
    item->keyframes = {
        {1000, place}, {1100, place.offsetBy(sideways, -40)}, {3100, place.offsetBy(40, -80)}};
    item->carriedEnd = CarriedEdge{1000, 3000, place};
    const auto edge = refiner.carriedEdge(item, false);
    EXPECT_EQ(edge.has_value(), sideways <= 3) << sideways;
    if (!edge) continue;
    EXPECT_EQ(edge->boundMs, 3000);
    EXPECT_EQ(edge->cropRect, place);
    EXPECT_FALSE(refiner.carriedEdge(item, true));  // no carried start
  }
  // At most 4 s are searched.
  Item item = itemAt(place);
  item->carriedStart = CarriedEdge{9000, 1000, place};
  EXPECT_EQ(refiner.carriedEdge(item, true)->boundMs, 5000);
}

TEST(EdgeRefinerTest, SixChangesAreSearchedAndSevenAreGivenUp) {
  const Rectangle place(100, 100, 200, 10);
  for (int changes : {6, 7}) {
    ChangeTimeline timeline;
    for (int i = 0; i < changes; ++i) timeline.samples.push_back(changeAt(100 + 50 * i, place));
    Item item = itemAt(place);
    item->startEvidence = StartEvidence{0, 1000};
    const auto edge = refinerOver(timeline, {0}).edge(item, true);
    EXPECT_EQ(edge.has_value(), changes == 6);
    if (edge) {
      EXPECT_EQ(edge->candidates.size(), 6u);
    }
  }
}

TEST(EdgeRefinerTest, RequestsShareAReaderWhenLessThanASecondApart) {
  EdgeRefiner::Edge a{itemAt({}), true, Rectangle(0, 0, 8, 8), 5000, {{0, 100}}};
  EdgeRefiner::Edge b{itemAt({}), false, Rectangle(0, 0, 8, 8), 6100, {{5999, 6050}}};
  const std::vector<Request> requests = EdgeRefiner::requests({a, b});
  EXPECT_EQ(requests,
            (std::vector<Request>{{0, 5000, 5000}, {0, 0, 100}, {1, 6100, 6100}, {1, 5999, 6050}}));
  auto groups = EdgeRefiner::requestGroups({{0, 0, 5000}, {1, 5999, 6100}});
  EXPECT_EQ(groups.size(), 1u);
  groups = EdgeRefiner::requestGroups({{1, 6000, 6100}, {0, 0, 5000}});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].front(), (Request{0, 0, 5000}));
  // Equal starts keep their order.
  groups = EdgeRefiner::requestGroups({{3, 10, 20}, {1, 10, 12}});
  EXPECT_EQ(groups[0], (std::vector<Request>{{3, 10, 20}, {1, 10, 12}}));

  const std::vector<Request> group = {{0, 1000, 1000}, {1, 1000, 1100}};
  EXPECT_EQ(EdgeRefiner::requestsAt(group, 999).size(), 2u);
  EXPECT_EQ(EdgeRefiner::requestsAt(group, 998.5).size(), 0u);
  EXPECT_EQ(EdgeRefiner::requestsAt(group, 1001).size(), 2u);
  EXPECT_EQ(EdgeRefiner::requestsAt(group, 1001.01), (std::vector<Request>{{1, 1000, 1100}}));
}

TEST(EdgeRefinerTest, LooksCompareBlockMeans) {
  const GrayImage a = flat(20, 12, 100);
  EXPECT_TRUE(EdgeRefiner::isSameLook(a, flat(20, 12, 103), 3));
  EXPECT_FALSE(EdgeRefiner::isSameLook(a, flat(20, 12, 104), 3));
  EXPECT_TRUE(EdgeRefiner::isSameLook(a, flat(20, 12, 104), 8));
  EXPECT_FALSE(EdgeRefiner::isSameLook(a, flat(20, 13, 100), 8));
  EXPECT_FALSE(EdgeRefiner::isSameLook(a, flat(19, 12, 100), 8));
  // Raised and lowered pixels in one block cancel; a change in the cut last block counts.
  std::vector<uint8_t> mixed(240, 100);
  for (size_t i = 0; i < 8; ++i) mixed[i] = i % 2 ? 200 : 0;
  EXPECT_TRUE(EdgeRefiner::isSameLook(
      a, GrayImage{std::make_shared<const std::vector<uint8_t>>(mixed), 20, 12, {}}, 3));
  std::vector<uint8_t> corner(240, 100);
  corner[239] = 255;  // the last block is 4 × 4 pixels: 155 / 16 is more than 8 levels
  EXPECT_FALSE(EdgeRefiner::isSameLook(
      a, GrayImage{std::make_shared<const std::vector<uint8_t>>(corner), 20, 12, {}}, 8));
}

// Crops of an 8 × 8 place: dark while the item shows, light without it.
EdgeRefiner::CropList cropsAt(std::vector<std::pair<double, uint8_t>> frames) {
  EdgeRefiner::CropList list;
  for (auto [t, level] : frames) list.push_back({t, flat(16, 16, level)});
  return list;
}

TEST(EdgeRefinerTest, StartAndEndFallOnTheFrameThatChanged) {
  ChangeTimeline timeline;
  EdgeRefiner refiner = refinerOver(timeline, {});
  Item item = itemAt(Rectangle(0, 0, 16, 16));
  // A start: frames at 1000, 1016.7, 1033.3 and 1050, the item showing from 1033.3 on.
  EdgeRefiner::Edge start{item, true, Rectangle(0, 0, 16, 16), 1050, {{1000, 1050}}};
  EXPECT_EQ(
      refiner.edgeFrameMs(start, cropsAt({{1050, 20}, {1000, 230}, {1033.3, 20}, {1016.7, 230}})),
      1033.3);
  // An end with one candidate: taken without a presence check; gone at 2016.7.
  EdgeRefiner::Edge end{item, false, Rectangle(0, 0, 16, 16), 1983, {{1983, 2033}}};
  EXPECT_EQ(
      refiner.edgeFrameMs(end, cropsAt({{1983.3, 20}, {2000, 20}, {2016.7, 230}, {2033.3, 230}})),
      2016.7);
  EXPECT_EQ(refiner.ocrReads(), 0);
  // No frame within 1 ms of the present time, or an empty window: no result.
  EdgeRefiner::Edge away{item, true, Rectangle(0, 0, 16, 16), 1052, {{1000, 1050}}};
  EXPECT_FALSE(refiner.edgeFrameMs(away, cropsAt({{1050.99, 20}})).has_value());
  EdgeRefiner::Edge near{item, true, Rectangle(0, 0, 16, 16), 1051, {{1000, 1050}}};
  EXPECT_EQ(refiner.edgeFrameMs(near, cropsAt({{1050, 20}})), 1050);
  EdgeRefiner::Edge noWindow{item, true, Rectangle(0, 0, 16, 16), 1050, {{2000, 2050}}};
  EXPECT_FALSE(refiner.edgeFrameMs(noWindow, cropsAt({{1050, 20}})).has_value());

  // Results are stored only when they keep the start before the end.
  Item stored = itemAt(Rectangle(0, 0, 16, 16));
  EdgeRefiner::Edge s{stored, true, {}, 0, {}};
  EdgeRefiner::Edge e{stored, false, {}, 0, {}};
  refiner.store({s, e}, {1033.3, 2016.7});
  EXPECT_EQ(stored->startMs, 1033);
  EXPECT_EQ(stored->exactStartMs, 1033.3);
  EXPECT_EQ(stored->endMs, 2017);
  EXPECT_EQ(stored->exactEndMs, 2016.7);
  EXPECT_EQ(refiner.refinedEdges(), 2);
  refiner.store({s, e}, {2017, 1033});
  EXPECT_EQ(stored->startMs, 1033);
  EXPECT_EQ(stored->endMs, 2017);
  EXPECT_EQ(refiner.refinedEdges(), 2);
}

// A light 240 × 44 page with one line of text, as a crop.
GrayImage page(const std::string& text) {
  const auto rendered = sensitive_data_test::renderText({text}, 240, 44, 20);
  return GrayImage{std::make_shared<const std::vector<uint8_t>>(rendered.pixels),
                   rendered.width,
                   rendered.height,
                   {}};
}

TEST(EdgeRefinerTest, ReReadsLookForRunsOfTheKey) {
  ChangeTimeline timeline;
  EdgeRefiner refiner = refinerOver(timeline, {});
  auto item = itemAt({});
  item->key = foldedKey("acdefghk");
  const GrayImage shown = page("acdefghk");
  const Rectangle place(0, 0, double(shown.widthPx), double(shown.heightPx));
  // An end edge with two candidates: the first is tested by a re-read of its crop.
  const struct {
    std::string reRead;
    bool isStart;
    bool isPresent;
  } cases[] = {
      {"xx defghk", false, true}, {"xx defgh", false, false}, {"acd", true, true},
      {"acd", false, false},      {"", true, true},           {"", false, false},
  };
  for (const auto& c : cases) {
    const GrayImage other =
        c.reRead.empty() ? flat(shown.widthPx, shown.heightPx, 255) : page(c.reRead);
    EdgeRefiner::CropList frames = {
        {1000, shown}, {1100, other}, {1200, flat(shown.widthPx, shown.heightPx, 0)}};
    EdgeRefiner::Edge edge{item, c.isStart, place, 1000, {{1000, 1100}, {1150, 1200}}};
    if (c.isStart) edge.candidates = {{900, 1100}, {1150, 1200}};
    const auto x = refiner.edgeFrameMs(edge, frames);
    ASSERT_TRUE(x) << c.reRead;
    // A start takes the first candidate that shows the item, an end the first that does not.
    EXPECT_EQ(*x, (c.isStart == c.isPresent) ? 1100 : 1200) << c.reRead << " " << c.isStart;
  }
  EXPECT_GT(refiner.ocrReads(), 0);
}

// A 640 × 360 screen whose view (rows 20 to 340, between a dark bar and a dark band) shows a page
// scrolled by 3 rows a frame, frame k at k × 1000 / 30 ms; or, from frame `swapAt` on, another
// page at rest (a dialog gone); frames from `hideFrom` up to `hideTo` show a dark screen.
struct ScrolledScreen {
  sensitive_data_test::GrayPage page;
  sensitive_data_test::GrayPage other;
  int64_t swapAt = 1 << 20;
  int64_t hideFrom = 0, hideTo = 0;

  static double timeOf(int64_t k) { return double(k) * 1000 / 30; }
  int64_t scroll(int64_t k) const { return k < swapAt ? 3 * k : 0; }
  std::vector<uint8_t> frame(int64_t k) const {
    const auto& shown = k < swapAt ? page : other;
    std::vector<uint8_t> pixels(640 * 360, 40);
    if (k >= hideFrom && k < hideTo) return pixels;
    for (int64_t y = 20; y < 340; ++y) {
      const int64_t row = y - 20 + scroll(k);
      if (row < 0 || row >= shown.height) continue;
      std::copy_n(shown.pixels.begin() + row * 640, 640, pixels.begin() + y * 640);
    }
    return pixels;
  }
  // The page rows holding the ink of a line's columns: [first, last].
  std::pair<int64_t, int64_t> inkRows(int64_t x0, int64_t x1, int64_t from, int64_t to) const {
    int64_t first = -1, last = -1;
    for (int64_t y = from; y < to; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        if (page.pixels[size_t(y * 640 + x)] < 128) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
};

TEST(EdgeRefinerTest, ACarriedEdgeFallsOnTheLastFrameShowingTheItemsInk) {
  ScrolledScreen screen;
  std::vector<std::string> lines;
  for (int i = 0; i < 16; ++i) lines.push_back("Line " + std::to_string(i) + " of a page");
  lines[2] = "Write to alice@example.com";
  lines[12] = "Card 4111 1111 1111 1111";
  // Lines 40 pixels apart from row 10; the item's own columns start after its first words.
  screen.page = sensitive_data_test::renderText(lines, 640, 700, 22, false, 20, 10, 40);
  screen.other = sensitive_data_test::renderText({"Nothing here"}, 640, 700, 22);
  const auto [aliceTop, aliceBottom] = screen.inkRows(140, 420, 80, 130);
  const auto [cardTop, cardBottom] = screen.inkRows(80, 420, 480, 530);
  ASSERT_GT(aliceTop, 0);
  ASSERT_GT(cardTop, 0);
  const Rectangle alice(136, double(aliceTop) - 2, 290, double(aliceBottom - aliceTop) + 5);
  const Rectangle card(76, double(cardTop) - 2, 350, double(cardBottom - cardTop) + 5);

  // The item's rectangle in frame k, on the page scrolled as the screen shows it.
  const auto at = [&](const Rectangle& r, int64_t k) {
    return r.offsetBy(0, double(20 - screen.scroll(k)));
  };
  // A path the tracker's samples would give: every fourth frame, a few rows behind; for the
  // entering item far behind, as a walk that lost the scroll would leave it.
  const auto pathOf = [&](const Rectangle& r, int64_t from, int64_t to) {
    std::vector<Keyframe> path;
    for (int64_t k = from; k <= to; k += 4) {
      const double behind = r == card && k < from + 20 ? 90 : 5;
      path.push_back(
          {int64_t(std::ceil(ScrolledScreen::timeOf(k))), at(r, k).offsetBy(0, -behind)});
    }
    return path;
  };
  const struct {
    const char* what;
    Rectangle rect;
    bool isStart;
    int64_t present, bound;  // frames
    int64_t swapAt;
    int64_t expected;  // the frame of the edge, -1 for none
    int64_t hideFrom = 0, hideTo = 0;
  } cases[] = {
      // Up out of the view's top: gone once its last ink row has passed row 20.
      {"scrolled out", alice, false, 10, 60, 1 << 20, aliceBottom / 3 + 1},
      // The same, last seen with its top rows under the bar already: the bar's rows are no ink.
      {"scrolled out, seen cut", alice, false, aliceTop / 3 + 2, 60, 1 << 20, aliceBottom / 3 + 1},
      // Up into the view from its bottom: first shown once its top ink row reaches row 339.
      {"scrolled in", card, true, 110, 20, 1 << 20, (cardTop - 320) / 3 + 1},
      // Shown to the bound: no edge.
      {"still shown", alice, false, 0, 10, 1 << 20, -1},
      // Gone at once with the page it was on, while the path says it jumped 180 rows.
      {"gone", alice, false, 4, 30, 14, 14},
      // Hidden for three frames on its way out: only then gone.
      {"hidden for a while", alice, false, 10, 60, 1 << 20, aliceBottom / 3 + 1, 15, 18},
  };
  for (const auto& c : cases) {
    screen.swapAt = c.swapAt;
    screen.hideFrom = c.hideFrom;
    screen.hideTo = c.hideTo;
    Item item = itemAt(at(c.rect, c.present));
    EdgeRefiner::Edge edge{
        item, c.isStart, {}, int64_t(std::ceil(ScrolledScreen::timeOf(c.present))), {}};
    edge.path = pathOf(c.rect, std::min(c.present, c.bound), std::max(c.present, c.bound));
    if (c.swapAt < c.bound) {
      edge.path = {{0, at(c.rect, 0)},
                   {int64_t(ScrolledScreen::timeOf(c.swapAt)), at(c.rect, 0).offsetBy(0, 180)}};
    }
    edge.rect = at(c.rect, c.present);
    edge.boundMs = int64_t(std::ceil(ScrolledScreen::timeOf(c.bound)));
    edge.cropRect = edge.rect.intersection(kFrame).integral();
    const std::vector<uint8_t> shown = screen.frame(c.present);
    const auto ink = EdgeRefiner::inkTemplate(
        *makeGrayImage(shown.data(), 640, 640, 360, edge.cropRect), edge.rect);
    std::vector<EdgeRefiner::Sighting> sightings;
    for (int64_t k = std::min(c.present, c.bound); k <= std::max(c.present, c.bound); ++k) {
      const std::vector<uint8_t> pixels = screen.frame(k);
      const double t = ScrolledScreen::timeOf(k);
      sightings.push_back(EdgeRefiner::sight(ink, {pixels.data(), 640, 640, 360}, t,
                                             EdgeRefiner::predictedDy(edge, t)));
    }
    const auto found = EdgeRefiner::followedEdge(edge, sightings);
    if (c.expected < 0) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->timeMs, ScrolledScreen::timeOf(c.expected)) << c.what;
    // Every frame between the edge and the present one that shows the item has its place, where
    // the screen put it.
    ASSERT_EQ(int64_t(found->keyframes.size()),
              std::abs(c.present - c.expected) - !c.isStart - (c.hideTo - c.hideFrom))
        << c.what;
    for (const Keyframe& k : found->keyframes) {
      const int64_t frame = int64_t(std::llround(double(k.timeMs) * 30 / 1000));
      EXPECT_EQ(k.rect, at(c.rect, frame)) << c.what << " " << frame;
    }
  }
}

// A carried edge's places become the item's covers between the edge and the present frame; a
// place the frame before had already adds nothing.
TEST(EdgeRefinerTest, ACarriedEdgesPlacesReplaceTheCoversUpToThePresentFrame) {
  ChangeTimeline timeline;
  EdgeRefiner refiner = refinerOver(timeline, {});
  const Rectangle a(0, 100, 50, 10);
  const auto down = [&](double rows) { return a.offsetBy(0, rows); };
  for (const bool isStart : {true, false}) {
    Item item = itemAt(a);
    item->startMs = 500;
    item->endMs = 4000;
    item->keyframes = {{500, down(60)}, {1000, down(40)}, {2000, a}, {3000, down(-40)}};
    EdgeRefiner::Edge edge{item, isStart, a, 2000, {}};
    edge.path = item->keyframes;
    edge.rect = a;
    const std::vector<Keyframe> found =
        isStart ? std::vector<Keyframe>{{1500, down(20)}, {1533, down(20)}, {1566, down(16)}}
                : std::vector<Keyframe>{{2033, down(-4)}, {2066, down(-4)}, {2100, down(-8)}};
    refiner.store({edge}, {isStart ? 1500.0 : 2133.3}, {found});
    if (isStart) {
      EXPECT_EQ(item->startMs, 1500);
      EXPECT_EQ(item->keyframes,
                (std::vector<Keyframe>{
                    {1500, down(20)}, {1566, down(16)}, {2000, a}, {3000, down(-40)}}));
    } else {
      EXPECT_EQ(item->endMs, 2134);
      EXPECT_EQ(
          item->keyframes,
          (std::vector<Keyframe>{
              {500, down(60)}, {1000, down(40)}, {2000, a}, {2033, down(-4)}, {2100, down(-8)}}));
    }
  }
}

// A re-read that fails tells nothing: the crop counts as showing the item, so an end edge's
// cover does not end while the item may still show. Run in a fresh process whose recognizer
// cannot start.
// A face search whose confirmations are the rectangles it is given.
class FixedVisionFaces : public NoFaceSearch {
 public:
  explicit FixedVisionFaces(std::vector<Rectangle> faces) : faces_(std::move(faces)) {}
  std::vector<Rectangle> visionFaces(const GrayImage&) const override { return faces_; }

 private:
  std::vector<Rectangle> faces_;
};

TEST(EdgeRefinerTest, AFaceIsPresentWhenItsDoubledRectangleHoldsTheCropsCentre) {
  ChangeTimeline timeline;
  auto item = itemAt({});
  item->kind = item->text = item->key = "face";
  // The crop's centre is (100, 50); a face 40 pixels wide centred 35 or 45 pixels to its left.
  const Rectangle place(0, 0, 200, 100);
  const struct {
    std::vector<Rectangle> faces;
    bool isPresent;
  } cases[] = {
      {{Rectangle(45, 30, 40, 40)}, true},
      {{Rectangle(35, 30, 40, 40)}, false},
      {{Rectangle(35, 30, 40, 40), Rectangle(90, 40, 10, 10)}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    setFaceSearch(std::make_shared<FixedVisionFaces>(c.faces));
    EdgeRefiner refiner = refinerOver(timeline, {});
    EdgeRefiner::CropList frames = {
        {1000, flat(200, 100, 40)}, {1100, flat(200, 100, 120)}, {1200, flat(200, 100, 250)}};
    EdgeRefiner::Edge edge{item, false, place, 1000, {{1000, 1100}, {1150, 1200}}};
    EXPECT_EQ(refiner.edgeFrameMs(edge, frames), c.isPresent ? 1200 : 1100);
    EXPECT_EQ(refiner.ocrReads(), 1);
  }
  setFaceSearch(nullptr);
}

// Exits 0 when an end edge whose re-read fails takes the crop for one showing the item.
[[noreturn]] void refineWithoutARecognizer() {
  setenv("TESSDATA_PREFIX", "/nonexistent", 1);
  ChangeTimeline timeline;
  EdgeRefiner refiner = refinerOver(timeline, {});
  auto item = itemAt({});
  const GrayImage shown = page("alice@example.com");
  const Rectangle place(0, 0, double(shown.widthPx), double(shown.heightPx));
  EdgeRefiner::CropList frames = {
      {1000, shown}, {1100, page("zzz")}, {1200, flat(shown.widthPx, shown.heightPx, 0)}};
  EdgeRefiner::Edge edge{item, false, place, 1000, {{1000, 1100}, {1150, 1200}}};
  const auto x = refiner.edgeFrameMs(edge, frames);
  std::exit(x == 1200.0 && refiner.ocrReads() == 1 ? 0 : 1);
}

TEST(EdgeRefinerDeathTest, AReReadThatFailsCountsAsPresent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refineWithoutARecognizer(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvard::sensitive_data
