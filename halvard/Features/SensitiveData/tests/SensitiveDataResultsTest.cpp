// Detections, statistics and the result record; the face step with a scripted face search; the
// phrase cleaning of the group.
#include <halvard/sensitive_data/Detections.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/ScanRecord.h>
#include <halvard/sensitive_data/SensitiveData.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>

#include <platform/json/Decoder.h>
#include <platform/json/Parser.h>
#include <platform/json/Writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;
using platform::json::Object;
using platform::json::Value;

// Builds an item with whole-millisecond times and a single cover. No exact times or held keyframes
// are set, so a test that needs them adds them to the returned item.
Item textItem(int64_t id, std::string kind, std::string text) {
  auto item = std::make_shared<TrackedItem>();
  item->id = id;
  item->kind = std::move(kind);
  item->text = text;
  item->key = text;
  item->startMs = 1000;
  item->endMs = 2000;
  item->keyframes = {{1000, Rectangle(10, 20, 30, 40)}};
  item->lastSeenRect = item->keyframes.front().rect;
  return item;
}

// Longer texts keep their first two characters and get one star for each of the rest: 13
// characters become 2 plus 11 stars. Texts of two characters or fewer, even empty ones, all become
// two stars and cannot be told apart. Characters are not bytes: été takes 5 bytes but counts as 3.
// The accented literals are split because a following a or b would be read as part of the hex
// escape.
TEST(DetectionsTest, TextIsStarredByCharacter) {
  const struct {
    std::string text;
    std::string starred;
  } cases[] = {
      {"project atlas", "pr***********"},
      {"ab", "**"},
      {"a", "**"},
      {"", "**"},
      {"face", "fa**"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t*"},  // été
      {"e\xCC\x81"
       "ab",
       "e\xCC\x81"
       "a*"},  // a combining accent stays with its letter
  };
  for (const auto& c : cases) EXPECT_EQ(redactedText(c.text), c.starred) << c.text;
}

TEST(DetectionsTest, RecordTakesExactTimesInThousandthsAndRoundsCoversOutward) {
  Item item = textItem(7, "custom", "project atlas");
  // The exact start takes precedence over startMs and is cut, not rounded: 1234.56789 becomes
  // 1234.567, where rounding would give 1234.568. No exact end is set, so endMs is used and still
  // written as a double.
  item->exactStartMs = 1234.56789;
  item->keyframes = {{1000, Rectangle(10.2, 20.9, 30.1, 40.0)}, {1200, Rectangle(5, 6, -3, 2)}};
  Object record = detectionRecord(*item, true);
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record.find("id")->kind(), Value::Kind::kInt);
  EXPECT_EQ(record.find("text")->asString(), "pr***********");
  EXPECT_EQ(record.find("startMs")->asDouble(), 1234.567);
  EXPECT_EQ(record.find("endMs")->kind(), Value::Kind::kDouble);
  EXPECT_EQ(record.find("endMs")->asDouble(), 2000.0);
  // Origins are rounded down, and sizes are rounded up with one pixel added: width 30.1 becomes 32
  // and height 40.0 becomes 41. The added pixel makes up for what the origin loses: the box ends
  // at 20.9 + 40 = 60.9, which 20 + 40 would miss and 20 + 41 covers.
  const auto& keyframes = record.find("keyframes")->asArray();
  ASSERT_EQ(keyframes.size(), 2u);
  EXPECT_EQ(
      keyframes[0],
      (Value(Object{{"timeMs", 1000.0}, {"x", 10}, {"y", 20}, {"width", 32}, {"height", 41}})));
  // A negative width is turned positive first: the rectangle runs from x 2 to 5.
  EXPECT_EQ(keyframes[1],
            (Value(Object{{"timeMs", 1200.0}, {"x", 2}, {"y", 6}, {"width", 4}, {"height", 3}})));
  for (const Value& k : keyframes) EXPECT_EQ(k.find("x")->kind(), Value::Kind::kInt);

  // Held keyframes, once present, replace the plain ones in the record, so entry 0 is now at
  // 1500.123 and not at 1000.
  item->heldKeyframes = std::vector<HeldKeyframe>{{1500.1234, Rectangle(0, 0, 10, 10)}};
  record = detectionRecord(*item, false);
  EXPECT_EQ(record.find("text")->asString(), "project atlas");
  EXPECT_EQ(record.find("keyframes")->asArray().at(0).find("timeMs")->asDouble(), 1500.123);
}

TEST(DetectionsTest, StatisticsCountKindsAndNeverCarryANonFiniteValue) {
  // Phase marks are in seconds, and the warm-up is left out of the wall time: 16 - 11 = 5 seconds.
  // Ten seconds of video over 5 seconds gives a realtime factor of 2, and decoding takes 13 - 11 =
  // 2 seconds.
  ScanFigures figures;
  figures.warmUpStart = 10;
  figures.warmUpEnd = 11;
  figures.decodeEnd = 13;
  figures.ocrTailEnd = 14;
  figures.trackingEnd = 14.5;
  figures.facesEnd = 14.5;
  figures.edgesEnd = 16;
  figures.durationMs = 10000;
  figures.widthPx = 640;
  figures.ocrPixels = 2500000;
  const std::vector<Item> items = {textItem(1, "email", "a@b.co"), textItem(2, "email", "c@d.co"),
                                   textItem(3, "face", "face")};
  ScanOutput out = detectionsAndStatistics(items, false, figures);
  ASSERT_EQ(out.stats.size(), 34u);
  EXPECT_EQ(out.detections.size(), 3u);
  EXPECT_EQ(*out.stats.find("detections"), Value(3));
  EXPECT_EQ(*out.stats.find("detectionsByKind"), Value(Object{{"email", 2}, {"face", 1}}));
  EXPECT_EQ(out.stats.find("wallSeconds")->asDouble(), 5.0);
  EXPECT_EQ(out.stats.find("realtimeFactor")->asDouble(), 2.0);
  EXPECT_EQ(out.stats.find("decodePhaseSeconds")->asDouble(), 2.0);
  EXPECT_EQ(out.stats.find("ocrMegapixels")->asDouble(), 2.5);
  EXPECT_EQ(out.stats.find("widthPx")->kind(), Value::Kind::kInt);

  // No wall time at all: the factor would be infinite (or NaN) and lose the whole answer.
  figures = ScanFigures{};
  figures.durationMs = 5000;
  out = detectionsAndStatistics({}, false, figures);
  EXPECT_EQ(out.stats.find("realtimeFactor")->asDouble(), 0.0);
  // Here both duration and wall time are 0, the 0 / 0 case, while the check before it covers a
  // positive duration over 0.
  figures.durationMs = 0;
  out = detectionsAndStatistics({}, false, figures);
  EXPECT_EQ(out.stats.find("realtimeFactor")->asDouble(), 0.0);
  EXPECT_TRUE(out.detections.empty());
  EXPECT_EQ(*out.stats.find("detectionsByKind"), Value(Object{}));
  EXPECT_NO_THROW(platform::json::write(Value(out.stats)));
}

TEST(ScanRecordTest, RecordsReadBackOnlyWithEveryKeyAndWholeNumbers) {
  ScanFigures figures;
  figures.edgesEnd = 1;
  const ScanOutput out = detectionsAndStatistics({textItem(1, "card", "4111")}, false, figures);
  // Goes through JSON text and back, so the names and number types that are written must match
  // what the reading types expect.
  const auto stats =
      platform::json::fromJSON<SensitiveDataScanStats>(platform::json::write(Value(out.stats)));
  EXPECT_EQ(stats.detections, 1);
  EXPECT_EQ(stats.detectionsByKind, (std::map<std::string, int64_t>{{"card", 1}}));
  const auto detection = platform::json::fromJSON<SensitiveDataDetection>(
      platform::json::write(out.detections.front()));
  // The item's cover is 30 wide; the record adds its extra pixel even to whole sizes.
  EXPECT_EQ(detection.keyframes.at(0).width, 31);

  // Each variant alters its own copy of the good record, so a throw can only come from that one
  // change. A missing key or a fraction in a whole-number field is refused, whereas an unknown key
  // is ignored, so adding a statistic does not break reading.
  Object missing = out.stats;
  missing.erase("edgeOcrReads");
  EXPECT_THROW(platform::json::fromJSON<SensitiveDataScanStats>(platform::json::write(missing)),
               platform::json::Error);
  Object fractional = out.stats;
  fractional.set("widthPx", 640.5);
  EXPECT_THROW(platform::json::fromJSON<SensitiveDataScanStats>(platform::json::write(fractional)),
               platform::json::Error);
  Object extra = out.stats;
  extra.set("somethingNew", 1);
  EXPECT_NO_THROW(platform::json::fromJSON<SensitiveDataScanStats>(platform::json::write(extra)));
}

// Order and duplicates are kept; only blank phrases disappear. Trimming goes beyond ASCII: the
// three escaped bytes are U+3000, the ideographic space. They stand in a literal of their own
// because the a of atlas would extend the last hex escape.
TEST(SensitiveDataTest, PhrasesAreTrimmedAndEmptyOnesDropped) {
  EXPECT_EQ(cleanedPhrases({"  Ada Lovelace \n", "", " \t ", "x", "x",
                            "\xE3\x80\x80"
                            "atlas"}),
            (std::vector<std::string>{"Ada Lovelace", "x", "x", "atlas"}));
}

// A face search that follows the tracks it is given, covers each face with its boxes and notes
// which list of scroll steps each carried track was handed.
class ScriptedFaceSearch : public NoFaceSearch {
 public:
  explicit ScriptedFaceSearch(std::vector<FaceTrack> tracks) : tracks(std::move(tracks)) {}
  std::vector<FaceTrack> follow(FaceFollower&) const override { return tracks; }
  FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>& steps,
                               const Rectangle& frame) const override {
    // Keeps the list's address, not a copy, because the test asks whether two tracks were handed
    // the very same list. The pointers are only compared, never followed.
    stepLists.push_back(&steps);
    EXPECT_EQ(frame, Rectangle(0, 0, 640, 360));
    return track;
  }

  std::vector<FaceTrack> tracks;
  // Mutable because carriedAlongScroll is const but has to note its calls.
  mutable std::vector<const std::vector<ScrollStep>*> stepLists;
};

// Gives a track two boxes, the second 20 pixels higher and 500.1234 ms later, a time with more
// decimals than a record keeps.
FaceTrack faceTrack(double startMs, double endMs, Rectangle box) {
  FaceTrack track;
  track.startMs = startMs;
  track.endMs = endMs;
  track.boxes = {{startMs, box}, {startMs + 500.1234, box.offsetBy(0, -20)}};
  return track;
}

TEST(FaceItemsTest, FacesReplaceTheTrackersFaceItemsWithIdsAfterTheTrackers) {
  std::vector<Item> tracked;
  for (int64_t id = 1; id <= 5; ++id) {
    // Item 4 is the tracker's own face, which has to disappear; its id is not reused, and new
    // faces are numbered from 6, after the highest tracker id.
    tracked.push_back(textItem(id, id == 4 ? "face" : "email", "x" + std::to_string(id)));
  }
  // follow() answers in no fixed order; equal starts keep that order.
  auto search = std::make_shared<ScriptedFaceSearch>(
      std::vector<FaceTrack>{faceTrack(3000, 4000, Rectangle(20, 100, 40, 40)),
                             faceTrack(1000.4, 2999.2, Rectangle(10, 10, 40, 40)),
                             faceTrack(3000, 3500, Rectangle(300, 10, 40, 40))});
  setFaceSearch(search);
  const TileGrid grid(640, 360);
  const std::vector<Item> items = withFaceItems(tracked, search->tracks, grid, ChangeTimeline{});
  // Done before the first ASSERT, since an early return would otherwise leave the scripted search
  // installed for later tests. The local shared pointer keeps stepLists readable.
  setFaceSearch(nullptr);
  // Stripe 0 holds the first two faces (x middles 30 and 40), stripe 4 the third: the first two
  // share one cached list of steps.
  ASSERT_EQ(search->stepLists.size(), 3u);
  EXPECT_EQ(search->stepLists[0], search->stepLists[1]);
  EXPECT_NE(search->stepLists[0], search->stepLists[2]);
  ASSERT_EQ(items.size(), 7u);
  std::vector<int64_t> ids;
  for (const Item& item : items) ids.push_back(item->id);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 5, 6, 7, 8}));
  const TrackedItem& first = *items[4];
  EXPECT_EQ(first.kind, "face");
  EXPECT_EQ(first.text, "face");
  // Whole-millisecond times widen outward so that they enclose the exact ones: 1000.4 goes down to
  // 1000 and 2999.2 up to 3000.
  EXPECT_EQ(first.startMs, 1000);
  EXPECT_EQ(first.endMs, 3000);
  EXPECT_EQ(first.exactStartMs, 1000.4);
  EXPECT_EQ(first.exactEndMs, 2999.2);
  // The plain keyframes hold just the first box at the whole start time; the full path, both boxes
  // with their exact times, is in heldKeyframes.
  EXPECT_EQ(first.keyframes, (std::vector<Keyframe>{{1000, Rectangle(10, 10, 40, 40)}}));
  ASSERT_TRUE(first.heldKeyframes);
  EXPECT_EQ(first.heldKeyframes->size(), 2u);
  EXPECT_FALSE(first.startEvidence || first.endEvidence);
  // Both of these faces start at 3000, so their places show that ties keep the order of follow().
  // lastSeenRect is the track's first box; its second one lies at y 80.
  EXPECT_EQ(items[5]->lastSeenRect, Rectangle(20, 100, 40, 40));
  EXPECT_EQ(items[6]->lastSeenRect, Rectangle(300, 10, 40, 40));

  // Through the detections: the held cover's times in thousandths, the face's text starred.
  const Object record = detectionRecord(first, true);
  EXPECT_EQ(record.find("text")->asString(), "fa**");
  EXPECT_EQ(record.find("startMs")->asDouble(), 1000.4);
  // 1000.4 + 500.1234 = 1500.5234, cut to thousandths.
  EXPECT_EQ(record.find("keyframes")->asArray().at(1).find("timeMs")->asDouble(), 1500.523);

  // No tracks: the tracker's items without its faces.
  EXPECT_EQ(withFaceItems(tracked, {}, grid, ChangeTimeline{}).size(), 4u);
  // A track without boxes cannot be covered and is left out.
  FaceTrack empty;
  EXPECT_EQ(withFaceItems({}, {empty}, grid, ChangeTimeline{}).size(), 0u);
}

TEST(FaceItemsTest, ScrollStepsTakeEachPartialSampleOfTheStripe) {
  ChangeTimeline timeline;
  ChangeSample a;
  a.timeMs = 100;
  a.stripeShiftsPx = {8, -16, 0, 0, 0, 0, 0, 0};
  ChangeSample whole;
  whole.timeMs = 150;
  whole.isEverything = true;
  // Has no shifts set but is still a partial sample, so it yields a step, one without a known
  // distance.
  ChangeSample none;
  none.timeMs = 200;
  ChangeSample unknown;
  unknown.timeMs = 250;
  unknown.stripeShiftsPx = {kNoShift, kNoShift, 0, 0, 0, 0, 0, 0};
  timeline.samples = {a, whole, none, unknown};
  // Shifts in eighths become rows with the sign turned, so a step is positive when content moves
  // down: stripe 1's -16 becomes 2.0 and stripe 0's 8 becomes -1.0. The sample marked isEverything
  // at 150 yields no step, while kNoShift yields one with an empty distance.
  EXPECT_EQ(scrollSteps(1, timeline),
            (std::vector<ScrollStep>{{100, 2.0}, {200, std::nullopt}, {250, std::nullopt}}));
  EXPECT_EQ(scrollSteps(0, timeline).front(), (ScrollStep{100, -1.0}));
}

}  // namespace
}  // namespace halvard::sensitive_data
