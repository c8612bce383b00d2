// The tracker on hand-written observations and change timelines: geometry rules, motion walks,
// start estimates, typing, scrolling, blinking, misses, revivals, uncovered parts, motion
// extension and off-screen trimming.
#include <gtest/gtest.h>

#include <halvard/sensitive_data/SensitivePatterns.h>
#include <halvard/sensitive_data/Tracker.h>

#include <cmath>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

const TileGrid kGrid(640, 360);  // 20 × 12 tiles
const Rectangle kFrame(0, 0, 640, 360);
constexpr int64_t kDurationMs = 5000;

Finding finding(const std::string& text, const Rectangle& rect, const std::string& kind = "email") {
  return Finding{kind, text, foldedKey(text), rect};
}

RecognizedLine line(const std::string& text, const Rectangle& rect) {
  return RecognizedLine{text, foldedKey(text), rect};
}

// Looks of every tile: `look` in every byte position of the pattern.
std::vector<uint8_t> looks(uint8_t look) {
  std::vector<uint8_t> bytes(size_t(kGrid.tileCount()) * 16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 2) ? look : 0;
  return bytes;
}

Observation observe(int64_t t, std::vector<Finding> findings,
                    std::vector<RecognizedLine> lines = {}, uint8_t look = 200,
                    Rectangle region = kFrame) {
  Observation o;
  o.timeMs = t;
  o.region = region;
  o.findings = std::move(findings);
  o.lines = std::move(lines);
  o.tileSignatures = looks(look);
  return o;
}

// A change sample of the given tiles, each with `look`, and the stripes' shifts (eighths).
ChangeSample changed(int64_t t, const std::vector<int64_t>& tiles, uint8_t look = 90,
                     std::vector<int16_t> shifts = std::vector<int16_t>(8, 0)) {
  ChangeSample s;
  s.timeMs = t;
  s.changedTiles.assign(size_t((kGrid.tileCount() + 63) / 64), 0);
  std::vector<int64_t> sorted = tiles;
  std::sort(sorted.begin(), sorted.end());
  for (int64_t tile : sorted) s.changedTiles[size_t(tile / 64)] |= uint64_t(1) << (tile % 64);
  s.changedTileList = sorted;
  std::vector<uint8_t> bytes;
  const auto all = looks(look);
  for (size_t k = 0; k < sorted.size(); ++k)
    bytes.insert(bytes.end(), all.begin(), all.begin() + 16);
  s.signatures = bytes;
  s.stripeShiftsPx = std::move(shifts);
  return s;
}

Tracker tracker(std::vector<Observation> observations, std::vector<ChangeSample> samples = {}) {
  ChangeTimeline timeline;
  timeline.samples = std::move(samples);
  return Tracker(std::move(observations), std::move(timeline), kGrid, Options(), kDurationMs);
}

std::vector<int64_t> tilesOf(const Rectangle& r) { return kGrid.tiles(r); }

TEST(TrackerGeometry, OverlapCoverageAndKeys) {
  EXPECT_EQ(intersectionOverUnion({0, 0, 10, 10}, {0, 0, 10, 10}), 1);
  EXPECT_EQ(intersectionOverUnion({0, 0, 10, 10}, {20, 0, 10, 10}), 0);
  EXPECT_EQ(intersectionOverUnion(Rectangle::null(), Rectangle::null()), 0);
  EXPECT_EQ(intersectionOverUnion({0, 0, 0.5, 0.5}, {0, 0, 0.5, 0.5}), 0.25);
  Observation o;
  o.region = Rectangle(0, 0, 6, 100);  // 60 of the 100 square pixels of (0, 0, 10, 10)
  EXPECT_TRUE(isCovered({0, 0, 10, 10}, o, "email"));
  o.region = Rectangle(0, 0, 5.9, 100);
  EXPECT_FALSE(isCovered({0, 0, 10, 10}, o, "email"));
  EXPECT_TRUE(isCovered({3, 3, 0, 5}, o, "email"));     // no area: always covered
  EXPECT_FALSE(isCovered({0, 0, 10, 10}, o, "face"));   // no face region
  EXPECT_FALSE(keysMatch("abcdefghi", "abcdefghx"));    // 9 characters: equal only
  EXPECT_TRUE(keysMatch("abcdefghij", "abcdefghxy"));   // 10 characters, two edits
  EXPECT_FALSE(keysMatch("abcdefghij", "abcdefgxyz"));  // three
}

TEST(TrackerMotion, VelocityStillnessAndLeavingTheFrame) {
  TrackedItem item;
  item.keyframes = {{0, {0, 0, 10, 10}}, {1000, {30, 0, 10, 10}}};
  EXPECT_FALSE(item.velocity(0));  // 0.03 px/ms is not faster than 0.03
  item.keyframes[1].rect = Rectangle(31, 0, 10, 10);
  ASSERT_TRUE(item.velocity(0));
  EXPECT_DOUBLE_EQ(item.velocity(0)->dx, 0.031);
  EXPECT_FALSE(item.velocity(1));
  item.keyframes[1].timeMs = 0;
  EXPECT_FALSE(item.velocity(0));  // equal times
  item.keyframes[1].rect = Rectangle(3, 3, 10, 10);
  EXPECT_TRUE(item.isStill());
  item.keyframes[1].rect = Rectangle(3.5, 0, 10, 10);
  EXPECT_FALSE(item.isStill());
  const Tracker t = tracker({});
  EXPECT_EQ(t.offScreenMs({5000, {0, 80, 10, 20}}, {0, -0.1}, true), 6000);
  EXPECT_EQ(t.offScreenMs({5000, {0, 80, 10, 20}}, {1, -0.1}, true), 5640);  // x leaves first
  EXPECT_FALSE(t.offScreenMs({5000, {0, 80, 10, 20}}, {0, 0}, true));
}

// Straight-line motion extends an item to where it entered and left the frame, 3 s at most.
TEST(TrackerMotion, ExtrapolationToTheFrameEdges) {
  const Tracker t(std::vector<Observation>{}, ChangeTimeline{}, kGrid, Options(), 20000);
  TrackedItem item;
  item.startMs = 10000;
  item.endMs = 11000;
  item.keyframes = {{10000, {500, 100, 100, 20}}, {11000, {600, 100, 100, 20}}};  // 0.1 px/ms
  t.extrapolateMotion(item);
  EXPECT_EQ(item.startMs, 7000);  // it entered 6000 ms before: only 3000 ms back
  EXPECT_EQ(item.endMs, 11400);   // it leaves at the right edge 400 ms later
  ASSERT_EQ(item.keyframes.size(), 4u);
  EXPECT_EQ(item.keyframes.front(), (Keyframe{7000, {200, 100, 100, 20}}));
  EXPECT_EQ(item.keyframes.back(), (Keyframe{11400, {640, 100, 100, 20}}));  // off the frame
  TrackedItem single;
  single.startMs = 100;
  single.endMs = 200;
  single.keyframes = {{100, {0, 0, 10, 10}}};
  t.extrapolateMotion(single);
  EXPECT_EQ(single.startMs, 100);
  EXPECT_EQ(single.keyframes.size(), 1u);
  EXPECT_FALSE(t.followMotion(single));  // never scrolled: unchanged
  EXPECT_EQ(single.endMs, 200);
}

TEST(TrackerMotion, AWalkMovesOnceHalfTheTilesChanged) {
  const Rectangle r(0, 0, 64, 64);  // tiles 0, 1, 20, 21
  const std::vector<int16_t> up2(8, 16);
  const Tracker t = tracker(
      {}, {changed(100, {0}, 90, up2), changed(150, {1}, 90, up2), changed(200, {20}, 90, up2)});
  EXPECT_EQ(t.moved(r, 0, 120), r);                  // one tile of four: pending
  EXPECT_EQ(t.moved(r, 0, 150), r.offsetBy(0, -4));  // two: both shifts at once
  EXPECT_EQ(t.moved(r, 0, 0), r);
  EXPECT_EQ(t.moved(r.offsetBy(0, -4), 150, 0), r);  // backward, the same steps

  // A pending shift whose tiles do not follow within 300 ms is dropped.
  const Tracker slow = tracker(
      {}, {changed(100, {0}, 90, up2), changed(450, {200}, 90, up2), changed(500, {1}, 90, up2)});
  EXPECT_EQ(slow.moved(r, 0, 600), r);

  // A changed tile without a shift loses the walk; a sample elsewhere does not.
  std::vector<int16_t> none(8, kNoShift);
  EXPECT_FALSE(tracker({}, {changed(100, {0}, 90, none)}).moved(r, 0, 200));
  EXPECT_EQ(tracker({}, {changed(100, {200}, 90, none)}).moved(r, 0, 200), r);
}

// A finding read late is dated back to the change between the last read without it and its own.
TEST(TrackerStarts, EstimatesFromEarlierReadsAndChanges) {
  const Rectangle place(64, 64, 96, 64);  // 3 × 2 = 6 tiles
  const std::vector<int64_t> tiles = tilesOf(place);
  ASSERT_EQ(tiles.size(), 6u);
  const Finding f = finding("user@example.com", place);
  {
    // The first observation: from the start of the movie.
    const Tracker t = tracker({observe(1500, {f})});
    const auto e = t.startMs(f, 0);
    EXPECT_EQ(e.startMs, 0);
    EXPECT_FALSE(e.startEvidence);
    EXPECT_FALSE(e.isScrolled);
  }
  {
    const Tracker t =
        tracker({observe(1000, {}, {line("nothing here at all", place)}), observe(1500, {f})},
                {changed(1200, {tiles[0], tiles[1], tiles[2], tiles[3]})});
    const auto e = t.startMs(f, 1);
    EXPECT_EQ(e.startMs, 1150);
    EXPECT_EQ(e.startEvidence, (StartEvidence{1000, 1500}));
    EXPECT_FALSE(e.isTyped);
  }
  {
    // The line before ends with the first characters of the key, where the finding begins.
    const Rectangle before(64, 64, 60, 64);
    const Tracker t = tracker({observe(1000, {}, {line("u5ere", before)}), observe(1500, {f})},
                              {changed(1200, {tiles[0], tiles[1], tiles[2], tiles[3]})});
    const auto e = t.startMs(f, 1);
    EXPECT_TRUE(e.isTyped);
    EXPECT_EQ(e.startMs, 0);  // the look-back went on past 1000 and found nothing more
  }
  {
    // A walk step back that puts the finding 85 % outside the frame: it scrolled in.
    const Rectangle low(64, 300, 96, 60);
    const Finding g = finding("user@example.com", low);
    std::vector<int16_t> up(8, int16_t(8 * 51));
    const Tracker t = tracker({observe(4000, {g})}, {changed(4000, tilesOf(low), 90, up)});
    const auto e = t.startMs(g, 0);
    EXPECT_EQ(e.startMs, 3950);
    EXPECT_FALSE(e.startEvidence);
    EXPECT_TRUE(e.isScrolled);
    // Its item's start is searched frame by frame along the scroll, from the read back to there.
    Tracker again = tracker({observe(4000, {g})}, {changed(4000, tilesOf(low), 90, up)});
    const auto items = again.track();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->carriedStart, (CarriedEdge{4000, 3950, low}));
    EXPECT_FALSE(items[0]->carriedEnd);  // seen to the end of the movie
  }
}

TEST(TrackerTracking, StillItemsLastToTheEndAndTwinsStartTheirOwnItems) {
  const Rectangle a(64, 64, 200, 24), b(64, 200, 200, 24);
  const Tracker base =
      tracker({observe(1000, {finding("user@example.com", a), finding("user@example.com", b)}),
               observe(2000, {finding("user@example.com", b.offsetBy(1, 0)),
                              finding("user@example.com", a.offsetBy(1, 0))})});
  Tracker t = base;
  const auto items = t.track();
  ASSERT_EQ(items.size(), 2u);
  for (const Item& item : items) {
    EXPECT_EQ(item->endMs, kDurationMs);
    EXPECT_FALSE(item->endEvidence);
    EXPECT_EQ(item->keyframes.size(), 1u);  // nothing changed: no keyframe
  }
  EXPECT_EQ(items[0]->id, 1);  // same start: by id
  EXPECT_EQ(items[0]->lastSeenRect, a.offsetBy(1, 0));
  EXPECT_EQ(items[1]->lastSeenRect, b.offsetBy(1, 0));
}

TEST(TrackerTracking, HardAndSoftMisses) {
  const Rectangle a(64, 64, 200, 24);
  const Finding f = finding("user@example.com", a);
  const auto tiles = tilesOf(a);
  {
    // Gone, no trace of its text: it ends at the last change, bracketed by the reads.
    Tracker t = tracker({observe(1000, {f}), observe(2000, {}, {}, 0)}, {changed(1500, tiles)});
    const auto items = t.track();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->endMs, 1500);
    EXPECT_EQ(items[0]->endEvidence, (EndEvidence{1000, 2000}));
    EXPECT_FALSE(items[0]->carriedEnd);
  }
  {
    // Not read, but a line still shows 6 characters of it: two misses in a row end it.
    const RecognizedLine partly = line("u5erex", a);
    Tracker t = tracker(
        {observe(1000, {f}), observe(2000, {}, {partly}, 0), observe(3000, {}, {partly}, 0)},
        {changed(1500, tiles), changed(2500, tiles)});
    const auto items = t.track();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->endMs, 1500);  // one keyframe: the end if gone
    EXPECT_EQ(items[0]->endEvidence, (EndEvidence{1000, 2000}));
  }
  {
    // One miss and then the end of the observations: the later of the miss and the change.
    Tracker t = tracker({observe(1000, {f}), observe(2000, {}, {line("u5erex", a)}, 0)},
                        {changed(1500, tiles)});
    const auto items = t.track();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->endMs, 2000);
    EXPECT_EQ(items[0]->endEvidence, (EndEvidence{1000, 2000}));
  }
}

// Content that shows again as it looked when last seen comes back as a new item.
TEST(TrackerTracking, RevivalsOfBlinkingItems) {
  const Rectangle a(64, 64, 60, 24);
  const Finding f = finding("user@example.com", a);
  const auto tiles = tilesOf(a);
  Tracker t =
      tracker({observe(1000, {f}, {}, 200), observe(2000, {}, {}, 0)},
              {changed(1500, tiles, 10), changed(3000, tiles, 200), changed(4000, tiles, 10)});
  const auto items = t.track();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]->startMs, 2950);
  EXPECT_EQ(items[1]->endMs, 4000);
  EXPECT_EQ(items[1]->startEvidence, (StartEvidence{2999, 3000}));
  EXPECT_EQ(items[1]->endEvidence, (EndEvidence{3000, 4000}));
  EXPECT_EQ(items[1]->id, 2);

  // Back until the last sample: to the end of the movie, with no end evidence.
  Tracker u = tracker({observe(1000, {f}, {}, 200), observe(2000, {}, {}, 0)},
                      {changed(1500, tiles, 10), changed(3000, tiles, 200)});
  const auto revived = u.track();
  ASSERT_EQ(revived.size(), 2u);
  EXPECT_EQ(revived[1]->endMs, kDurationMs);
  EXPECT_FALSE(revived[1]->endEvidence);
}

TEST(TrackerTracking, UncoveredPartsOfARevival) {
  Tracker t = tracker({});
  auto revival = std::make_shared<TrackedItem>();
  revival->key = foldedKey("user@example.com");
  revival->startMs = 1000;
  revival->endMs = 5000;
  revival->lastSeenRect = Rectangle(10, 10, 100, 20);
  revival->startEvidence = StartEvidence{999, 1000};
  revival->endEvidence = EndEvidence{1000, 5000};
  auto cover = std::make_shared<TrackedItem>(*revival);
  cover->keyframes = {{2000, revival->lastSeenRect}};
  cover->startMs = 2000;
  cover->endMs = 3000;
  const auto parts = t.uncoveredParts(revival, {cover});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(std::make_pair(parts[0]->startMs, parts[0]->endMs), std::make_pair(1000L, 2000L));
  EXPECT_EQ(parts[0]->startEvidence, revival->startEvidence);
  EXPECT_FALSE(parts[0]->endEvidence);
  EXPECT_EQ(std::make_pair(parts[1]->startMs, parts[1]->endMs), std::make_pair(3000L, 5000L));
  EXPECT_EQ(parts[1]->endEvidence, revival->endEvidence);
  cover->startMs = 1020;
  cover->endMs = 5000;
  EXPECT_TRUE(t.uncoveredParts(revival, {cover}).empty());  // 20 ms is less than a sample
  EXPECT_EQ(t.uncoveredParts(revival, {}).front(), revival);
}

// Scrolled up out of the frame: keyframes follow the page, and the item ends at the first
// keyframe off screen.
TEST(TrackerTracking, ScrollingCarriesTheItemAndTrimsWhatLeftTheFrame) {
  const Rectangle a(100, 30, 200, 20);
  std::vector<int16_t> up20(8, int16_t(8 * 20));
  std::vector<int64_t> rows;
  for (int64_t tile = 0; tile < 3 * kGrid.tilesX; ++tile) rows.push_back(tile);
  std::vector<ChangeSample> samples;
  for (int64_t ts : {1100, 1200, 1300, 1400}) samples.push_back(changed(ts, rows, 90, up20));
  Tracker t = tracker({observe(1000, {finding("user@example.com", a)})}, samples);
  const auto items = t.track();
  ASSERT_EQ(items.size(), 1u);
  const auto& k = items[0]->keyframes;
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[1], (Keyframe{1100, a.offsetBy(0, -20)}));
  EXPECT_EQ(k[2], (Keyframe{1200, a.offsetBy(0, -40)}));
  EXPECT_EQ(k[3], (Keyframe{1300, a.offsetBy(0, -60)}));
  EXPECT_EQ(items[0]->endMs, 1300);
  // Gone while carried, without a bracket: its end is searched frame by frame from its last read.
  EXPECT_EQ(items[0]->carriedEnd, (CarriedEdge{1000, 1300, a}));
  EXPECT_FALSE(items[0]->carriedStart);
}

// A face followed by its face region: its cover stays square and shrinks by at most 10 %.
TEST(TrackerTracking, FacesKeepSquareCovers) {
  const Rectangle first(100, 100, 80, 80), second(104, 100, 60, 60);
  Observation a = observe(1000, {finding("face", first, "face")});
  Observation b = observe(2000, {finding("face", second, "face")});
  a.faceRegion = kFrame;
  b.faceRegion = kFrame;
  Tracker t = tracker({a, b}, {changed(1500, tilesOf(first))});
  const auto items = t.track();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->keyframes.back(), (Keyframe{2000, {98, 94, 72, 72}}));
  // Seen only through a band without a face region, a face is not judged there.
  Observation c = observe(3000, {});
  Tracker u = tracker({a, c}, {changed(1500, tilesOf(first))});
  EXPECT_EQ(u.track().at(0)->endMs, kDurationMs);
}

// A typed line: an earlier read showed the beginning of the text at its place.
TEST(TrackerTracking, TypedTextIsMarked) {
  const Rectangle a(64, 64, 300, 24);
  const Rectangle typedPart(64, 64, 110, 24);
  const auto tiles = tilesOf(a);
  Tracker t = tracker({observe(1000, {}, {line("user@ex", typedPart)}),
                       observe(1500, {finding("user@example.com", a)})},
                      {changed(1100, {tiles[3]}), changed(1200, {tiles[4]})});
  const auto items = t.track();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]->isTyped);
}

// Found again after its place scrolled: matched, with a keyframe where it was read.
TEST(TrackerTracking, MatchesAfterMeasuredMovement) {
  const Rectangle a(100, 200, 200, 20);
  std::vector<int16_t> up40(8, int16_t(8 * 40));
  std::vector<int64_t> all;
  for (int64_t tile = 0; tile < kGrid.tileCount(); ++tile) all.push_back(tile);
  Tracker t = tracker({observe(1000, {finding("user@example.com", a)}),
                       observe(1500, {finding("user@example.com", a.offsetBy(0, -40))})},
                      {changed(1200, all, 90, up40)});
  const auto items = t.track();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->lastSeenRect, a.offsetBy(0, -40));
  EXPECT_EQ(items[0]->keyframes.back().rect, a.offsetBy(0, -40));
}

// A line read wrongly after a change (part of it hidden, say) is still the item's line: the misread
// continues the item's cover to the end instead of starting an item of its own.
TEST(TrackerMisreads, AMisreadLineContinuesTheItem) {
  const Rectangle a(64, 200, 370, 34);
  const Rectangle misread(101, 201, 332, 25);  // "bob." not read, lower part cut off
  const auto tiles = tilesOf(a);
  const RecognizedLine cut = line("Escalations ao to hob stane@examonle.net", a);
  Tracker t = tracker({observe(1000, {finding("bob.stone@example.net", a)}),
                       observe(2000, {finding("stane@examonle.net", misread)}, {cut}, 0),
                       observe(3000, {finding("stane@examonle.net", misread)}, {cut}, 0)},
                      {changed(1500, tiles), changed(2500, tiles)});
  const auto items = t.track();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->text, "bob.stone@example.net");
  EXPECT_EQ(items[0]->endMs, kDurationMs);
  // From the old end on, the cover is the misread's, widened to the whole line.
  for (const Keyframe& k : items[0]->keyframes) {
    EXPECT_LE(k.rect.minX(), a.minX()) << k.timeMs;
    EXPECT_GE(k.rect.maxX(), a.maxX()) << k.timeMs;
  }
}

// Which later items are misreads of an earlier one (id 1: "bob.stone@example.net" on a line at
// y 200, 1000 to 2000 ms, sampleMs 50).
TEST(TrackerMisreads, WhichItemsAreMerged) {
  const Rectangle a(64, 200, 370, 34);
  const Rectangle cut(101, 201, 332, 25);  // the read part of the line
  const std::string misread = "stane@examonle.net";
  struct Case {
    const char* name;
    std::string kind, text;
    Rectangle rect;
    int64_t startMs, endMs;
    bool isMerged;
  };
  const std::vector<Case> cases = {
      {"misread, overlapping in time", "email", misread, cut, 1950, 4000, true},
      {"two edits apart", "email", "hob.stone@examole.net", {64, 201, 370, 25}, 1990, 3000, true},
      {"a longer misread", "email", "bob.stone@example.nett", cut, 1990, 3000, true},
      {"within a sample of the end", "email", misread, cut, 2050, 4000, true},
      {"inside the span: dropped", "email", misread, cut, 1200, 1800, true},
      {"after a gap", "email", misread, cut, 2051, 4000, false},
      {"on the next line", "email", misread, cut.offsetBy(0, 39), 1950, 4000, false},
      {"beside it on the line", "email", misread, cut.offsetBy(339, 0), 1950, 4000, false},
      {"another address there", "email", "carol@example.net", cut, 1950, 4000, false},
      {"another kind", "phone", misread, cut, 1950, 4000, false},
      {"the same key: its own span", "email", "bob.stone@example.net", cut, 2040, 4000, false},
  };
  for (const Case& c : cases) {
    const Tracker t = tracker({});
    auto first = std::make_shared<TrackedItem>();
    first->id = 1;
    first->kind = "email";
    first->text = "bob.stone@example.net";
    first->key = foldedKey(first->text);
    first->startMs = 1000;
    first->endMs = 2000;
    first->lastSeenMs = 1900;
    first->lastSeenRect = a;
    first->keyframes = {{1000, a}, {2000, a.offsetBy(0, 400)}};
    auto later = std::make_shared<TrackedItem>();
    later->id = 2;
    later->kind = c.kind;
    later->text = c.text;
    later->key = foldedKey(c.text);
    later->startMs = c.startMs;
    later->endMs = c.endMs;
    later->lastSeenMs = c.endMs - 100;
    later->lastSeenRect = c.rect;
    later->keyframes = {{c.startMs, c.rect.offsetBy(0, -180)}, {c.startMs + 50, c.rect}};
    later->endEvidence = EndEvidence{c.endMs - 100, c.endMs};
    std::vector<Item> items = {later, first};
    t.mergeMisreads(items);
    ASSERT_EQ(items.size(), c.isMerged ? 1u : 2u) << c.name;
    EXPECT_EQ(first->endMs, c.isMerged ? std::max<int64_t>(c.endMs, 2000) : 2000) << c.name;
    EXPECT_EQ(first->text, "bob.stone@example.net") << c.name;
    if (!c.isMerged || c.endMs <= 2000) {
      EXPECT_EQ(first->keyframes.size(), 2u) << c.name;
      continue;
    }
    EXPECT_EQ(first->endEvidence, later->endEvidence) << c.name;
    // The cover goes on without a gap, on the whole line: the earlier item's last cover holds
    // past its old end until the later item's next one.
    EXPECT_EQ(first->keyframes[0], (Keyframe{1000, a})) << c.name;
    for (int64_t t : {int64_t(1999), int64_t(2000), c.startMs + 50, c.endMs - 1}) {
      Rectangle cover = first->keyframes[0].rect;
      for (const Keyframe& k : first->keyframes) {
        if (k.timeMs <= t) cover = k.rect;
      }
      EXPECT_TRUE(cover.intersects(a)) << c.name << " at " << t;
      EXPECT_LE(cover.minX(), a.minX()) << c.name << " at " << t;
      EXPECT_GE(cover.maxX(), a.maxX()) << c.name << " at " << t;
    }
  }
}

// Items that only repeat another one: the card number read once while a fast scroll carried it
// (at y 300 at 2100 ms, where the tracking lost it), inside the span of the item that its later
// reads made, whose cover the edge search put at y 300 at 2100 ms.
TEST(TrackerMisreads, ARepeatedReadInsideAnItemsSpanIsDropped) {
  const Rectangle there(100, 300, 260, 22);
  const std::string number = "4111 1111 1111 1111";
  struct Case {
    const char* name;
    std::string text;
    Rectangle rect;
    double startMs, endMs;
    bool isDropped;
  };
  const std::vector<Case> cases = {
      {"a misread of it, on its line", "4111 1111 11111111", there, 2100, 2133.3, true},
      {"the same key, on its line", number, there.offsetBy(4, 3), 2100, 2133.3, true},
      {"elsewhere then", number, there.offsetBy(0, 60), 2100, 2133.3, false},
      {"beyond its span", number, there, 2100, 3100, false},
      {"before its start", number, there, 2000, 2133.3, false},
      {"another number", "5500 0000 0000 0004", there, 2100, 2133.3, false},
  };
  for (const Case& c : cases) {
    auto item = std::make_shared<TrackedItem>();
    item->id = 3;
    item->kind = "card";
    item->text = number;
    item->key = foldedKey(number);
    item->startMs = 2066;
    item->exactStartMs = 2066.7;
    item->endMs = 3000;
    item->lastSeenMs = 2467;
    item->lastSeenRect = there.offsetBy(0, -160);
    item->keyframes = {{2066, there.offsetBy(0, 24)},
                       {2100, there},
                       {2133, there.offsetBy(0, -24)},
                       {2467, there.offsetBy(0, -160)}};
    auto read = std::make_shared<TrackedItem>();
    read->id = 2;
    read->kind = "card";
    read->text = c.text;
    read->key = foldedKey(c.text);
    read->startMs = int64_t(c.startMs);
    read->exactStartMs = c.startMs;
    read->endMs = int64_t(std::ceil(c.endMs));
    read->exactEndMs = c.endMs;
    read->lastSeenMs = read->startMs;
    read->lastSeenRect = c.rect;
    read->keyframes = {{read->startMs, c.rect}};
    std::vector<Item> items = {item, read};
    dropRepeatedReads(items);
    ASSERT_EQ(items.size(), c.isDropped ? 1u : 2u) << c.name;
    EXPECT_EQ(items[0], item) << c.name;
    // Of two alike, the later made goes (ids are made in order).
    auto twin = std::make_shared<TrackedItem>(*item);
    twin->id = 4;
    items = {twin, item};
    dropRepeatedReads(items);
    EXPECT_EQ(items, std::vector<Item>{item}) << c.name;
  }
}

// Covers along motion: a keyframe holds from its sample's millisecond on, which is up to one
// after the frame that showed its place, and the item passes from one place to the next while a
// cover holds: each moving cover takes in the next place too.
TEST(TrackerMotion, CoversTakeInTheNextPlaceWhileMoving) {
  const Rectangle a(100, 200, 200, 20);
  auto item = std::make_shared<TrackedItem>();
  item->kind = "email";
  item->keyframes = {{0, a},
                     {5000, a.offsetBy(0, -4)},
                     {5034, a.offsetBy(0, -8)},
                     {5067, a.offsetBy(0, -8)},
                     {5400, a.offsetBy(0, -12)}};
  auto face = std::make_shared<TrackedItem>(*item);
  face->kind = "face";
  std::vector<Item> items = {item, face};
  coverMotionBetweenKeyframes(items);
  EXPECT_EQ(item->keyframes,
            (std::vector<Keyframe>{{0, a},
                                   {4999, a.united(a.offsetBy(0, -4))},  // held long, then left
                                   {5000, a.offsetBy(0, -8).united(a.offsetBy(0, -4))},
                                   {5034, a.offsetBy(0, -8)},  // the next one is in the same place
                                   {5067, a.offsetBy(0, -8)},
                                   {5399, a.offsetBy(0, -12).united(a.offsetBy(0, -8))},
                                   {5400, a.offsetBy(0, -12)}}));
  EXPECT_EQ(face->keyframes.size(), 5u);
}

}  // namespace
}  // namespace halvard::sensitive_data
