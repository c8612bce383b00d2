// Session records, their timing on the two clocks, bounds and sizes, and the change records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <platform/json/Parser.h>
#include <strovel/Output/Metadata.h>

namespace strovel {
namespace {

namespace json = platform::json;
using metadata::SessionTiming;

// Takes any callable, so each check can decode its own record type in a lambda; an empty result
// means nothing was thrown.
std::string decodeFailure(auto decodeIt) {
  try {
    decodeIt();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Keys the record does not know, such as "z" here, are skipped, and whole numbers are accepted for
// the double fields.
TEST(BoundsAndSize, DecodeTheirKeysOnly) {
  EXPECT_EQ(json::fromJSON<Size>(R"({"width": 1920, "height": 1080})"), (Size{1920.0, 1080.0}));
  EXPECT_EQ(json::fromJSON<Bounds>(R"({"x": 1, "y": 2, "width": 3, "height": 4, "z": 5})"),
            (Bounds{1, 2, 3, 4}));
  EXPECT_EQ(decodeFailure([] { json::fromJSON<Bounds>(R"({"x": 1, "y": 2, "width": 3})"); }),
            "Key 'height' not found at ");
  EXPECT_TRUE(decodeFailure([] {
                json::fromJSON<Size>(R"({"width": "1", "height": 2})");
              }).starts_with("Type 'Double' mismatch at .width: "));
  EXPECT_TRUE(decodeFailure([] {
                json::fromJSON<Size>(R"({"width": null, "height": 2})");
              }).starts_with("Value of type 'Double' not found at .width: "));

  // Negative sizes pass through unchanged; the records check no ranges, and -5 is written without
  // a fraction.
  Bounds negative{-1.5, 0, -5, 0.25};
  EXPECT_EQ(json::toJSON(negative), R"({"x":-1.5,"y":0,"width":-5,"height":0.25})");
  EXPECT_EQ(json::fromJSON<Bounds>(json::toJSON(negative)), negative);
  EXPECT_NE((Bounds{1, 2, 3, 4}), (Bounds{1, 2, 3, 5}));
  // The fields compare as doubles, so a record with a NaN is unequal even to itself.
  Bounds withNaN{std::nan(""), 0, 0, 0};
  EXPECT_NE(withNaN, withNaN);
}

TEST(SessionTiming, FollowsTheTwoClocks) {
  // The first base is subtracted and the second added: a start of 101.5 is (101.5 - 100) * 1000 =
  // 1500 on the process clock and (1.7e9 + 101.5) * 1000 on the wall clock.
  const ClockBases clocks{100.0, 1.7e9};
  auto ended = SessionTiming::make(101.5, 2.25, clocks);
  EXPECT_EQ(ended.processTimeStartMs, 1500);
  EXPECT_EQ(ended.durationMs, 2250);
  EXPECT_EQ(ended.processTimeEndMs, 3750);
  // The subtraction is exact because both values are whole numbers well below 2^53.
  EXPECT_EQ(*ended.unixEndMs - ended.unixStartMs, 2250);
  EXPECT_EQ(ended.unixStartMs, (1.7e9 + 101.5) * 1000);
  EXPECT_EQ(json::parse(json::toJSON(ended)),
            json::parse(R"({"unixStartMs": 1700000101500, "unixEndMs": 1700000103750,
                            "processTimeStartMs": 1500, "processTimeEndMs": 3750,
                            "durationMs": 2250})"));

  // Without a length the unset ends and duration are left out of the text, not written as null.
  auto running = SessionTiming::make(101.5, std::nullopt, clocks);
  EXPECT_EQ(json::toJSON(running), R"({"unixStartMs":1700000101500,"processTimeStartMs":1500})");

  // The process's own bases: fixed once; the two clocks differ by one constant, and the
  // wall-clock side lands on today.
  const ClockBases& process = ClockBases::process();
  EXPECT_EQ(&process, &ClockBases::process());
  // Read after the bases were fixed, so the process time at this instant is not expected to be
  // negative.
  double now = ClockBases::uptimeNow();
  EXPECT_GE(process.processTimeMs(now), 0);
  EXPECT_EQ(process.unixMs(now) - process.processTimeMs(now),
            process.unixMs(now + 7) - process.processTimeMs(now + 7));
  // The 5 second margin covers std::time's whole-second rounding and the time between the two
  // readings.
  EXPECT_NEAR(process.unixMs(ClockBases::uptimeNow()) / 1000, double(std::time(nullptr)), 5);
}

// Each kind of session decodes from a document and encodes back to it.
TEST(SessionRecords, DecodeAndEncodeBack) {
  // All five keys are given, so the optional ones make the round trip too; both clocks span the
  // same 2 ms.
  const std::string timing =
      R"("unixStartMs": 1.5, "unixEndMs": 3.5, "processTimeStartMs": 0.5,
         "processTimeEndMs": 2.5, "durationMs": 2)";
  // T appears in no parameter and cannot be deduced, hence the spelled-out check.operator()<T>
  // calls. The session's own keys and the timing are joined in one object, so a timing nested
  // under a key of its own would fail the comparison.
  auto check = [&]<class T>(const std::string& own) {
    std::string document = "{" + own + ", " + timing + "}";
    SCOPED_TRACE(document);
    T session = json::fromJSON<T>(document);
    EXPECT_EQ(session.timing.durationMs, 2);
    EXPECT_EQ(json::parse(json::toJSON(session)), json::parse(document));
  };
  check.operator()<metadata::InputSession>(
      R"("mouseMovesFilename": "mousemoves-0.json", "mouseClicksFilename": "mouseclicks-0.json",
         "keyStrokesFilename": "keystrokes-0.json")");
  check.operator()<metadata::FocusSession>(R"("outputFilename": "focus-0.json")");
  check.operator()<metadata::MicrophoneSession>(R"("outputFilename": "mic-0.m4a")");
  check.operator()<metadata::SystemAudioSession>(R"("outputFilename": "sys-0.m3u8")");
  check.operator()<metadata::ExternalDeviceAudioSession>(R"("outputFilename": "dev-0.m4a")");
  check.operator()<metadata::WebcamSession>(
      R"("outputFilename": "cam-0.mp4", "changesFilename": "cam-0-changes.json",
         "deviceFrameRate": 29.97, "videoSize": {"width": 1280, "height": 720})");
  check.operator()<metadata::ExternalDeviceVideoSession>(
      R"("outputFilename": "dev-0.mp4", "videoSize": {"width": 1080, "height": 1920},
         "videoOrientation": "portrait")");
  // No "changesFilename" is given here, and the comparison would show one that the encoder made
  // up.
  check.operator()<metadata::LegacyDisplaySession>(
      R"("outputFilename": "d-0.mp4", "displayRefreshRate": 60,
         "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "recordingScale": 0.5)");
  check.operator()<metadata::DisplaySession>(
      R"("outputFilename": "d-0.m3u8", "changesFilename": "c.json", "displayRefreshRate": 30,
         "bounds": {"x": -1920, "y": 0, "width": 1920, "height": 1080}, "recordingScale": 1)");
  check.operator()<metadata::WindowSession>(
      R"("outputFilename": "w-0.m3u8", "initialDisplayRefreshRate": 120,
         "initialWindowBounds": {"x": 10, "y": 20, "width": 800, "height": 600})");
}

TEST(SessionRecords, OptionalAndRequiredKeys) {
  // Null and absent are treated alike: "unixEndMs" is null and "durationMs" missing, and both read
  // as unset.
  auto window = json::fromJSON<metadata::WindowSession>(
      R"({"outputFilename": "w.m3u8", "changesFilename": null, "initialDisplayRefreshRate": 60,
          "initialWindowBounds": {"x": 0, "y": 0, "width": 1, "height": 1},
          "unixStartMs": 5, "unixEndMs": null, "processTimeStartMs": 1})");
  EXPECT_EQ(window.changesFilename, std::nullopt);
  EXPECT_EQ(window.timing.unixEndMs, std::nullopt);
  std::string text = json::toJSON(window);
  EXPECT_EQ(text.find("changesFilename"), std::string::npos);
  EXPECT_EQ(text.find("durationMs"), std::string::npos);

  EXPECT_EQ(decodeFailure([] {
              json::fromJSON<metadata::WebcamSession>(
                  R"({"outputFilename": "c.mp4", "videoSize": {"width": 1, "height": 1},
                      "unixStartMs": 1, "processTimeStartMs": 1})");
            }),
            "Key 'deviceFrameRate' not found at ");
  EXPECT_TRUE(decodeFailure([] {
                json::fromJSON<metadata::ExternalDeviceVideoSession>(
                    R"({"outputFilename": "d.mp4", "videoSize": {"width": 1, "height": 1},
                        "videoOrientation": "upsideDown", "unixStartMs": 1,
                        "processTimeStartMs": 1})");
              }).starts_with("Data corrupted at .videoOrientation: "));
  // The time stamp is decoded through the nested timing record, yet the path is empty, because its
  // keys belong to the session's own object.
  EXPECT_EQ(decodeFailure([] {
              json::fromJSON<metadata::FocusSession>(R"({"outputFilename": "f.json",
                                                          "processTimeStartMs": 1})");
            }),
            "Key 'unixStartMs' not found at ");
  // A time stamp that was never set is written as a string and fails a plain decoder.
  EXPECT_TRUE(decodeFailure([] {
                json::fromJSON<metadata::FocusSession>(R"({"outputFilename": "f.json",
                    "unixStartMs": "NaN", "processTimeStartMs": 1})");
              }).starts_with("Type 'Double' mismatch at .unixStartMs: "));
}

TEST(SessionRecords, InputFocusAndCursorFileNames) {
  // The timing plays no part in the file names checked here.
  auto timing = SessionTiming::make(1, 1, ClockBases{0, 0});
  // The session's number goes into each of the three names, while the cursor files further down
  // have fixed names.
  auto input = metadata::InputSession::numbered(3, timing);
  EXPECT_EQ(input.mouseMovesFilename, "mousemoves-3.json");
  EXPECT_EQ(input.mouseClicksFilename, "mouseclicks-3.json");
  EXPECT_EQ(input.keyStrokesFilename, "keystrokes-3.json");
  EXPECT_EQ(metadata::FocusSession::numbered(0, timing).outputFilename, "focus-0.json");
  auto cursor = metadata::Cursor::make("cursor", {});
  EXPECT_EQ(cursor.cursorsInfoFile, "cursors.json");
  EXPECT_EQ(cursor.cursorImagesFolder, "cursors");
}

// The texts are compared directly, so both types must write the same keys in the same order.
TEST(SessionRecords, DisplayKindsEncodeAlike) {
  // Start 12 on base 10 gives 2000 ms of process time, and the length of 3 moves its end to 5000.
  auto timing = SessionTiming::make(12, 3, ClockBases{10, 1000});
  metadata::DisplaySession display{"d.m3u8", "c.json", 60, {0, 0, 100, 50}, 0.5, timing};
  metadata::LegacyDisplaySession legacy{"d.m3u8", "c.json", 60, {0, 0, 100, 50}, 0.5, timing};
  EXPECT_EQ(json::toJSON(display), json::toJSON(legacy));
}

TEST(SessionRecords, DeviceOrientationFollowsTheVideoSize) {
  using Orientation = metadata::ExternalDeviceVideoSession::Orientation;
  EXPECT_EQ(metadata::ExternalDeviceVideoSession::orientationOf({1080, 1920}),
            Orientation::portrait);
  EXPECT_EQ(metadata::ExternalDeviceVideoSession::orientationOf({1920, 1080}),
            Orientation::landscape);
  // A square counts as portrait, so equal sides do not fall to landscape.
  EXPECT_EQ(metadata::ExternalDeviceVideoSession::orientationOf({1000, 1000}),
            Orientation::portrait);
}

TEST(ChangeRecords, WindowChangesCompareTheirGeometryOnly) {
  metadata::WindowRecordingChange base{{0, 0, 800, 600}, {0, 28, 1600, 1144}, 0.5, 10, 20};
  // Edits a copy of base and compares it with base, so each check below differs in just what its
  // lambda touches.
  auto changed = [&](auto edit) {
    auto next = base;
    edit(next);
    return next.isDifferent(base);
  };
  EXPECT_TRUE(base.isDifferent(std::nullopt));
  // Both time stamps move, yet the record counts as unchanged because isDifferent looks at bounds
  // and scale alone.
  EXPECT_FALSE(changed([](auto& c) { c.unixStartMs += 100, c.processTimeStartMs += 100; }));
  EXPECT_TRUE(changed([](auto& c) { c.recordingScale = 1; }));
  EXPECT_TRUE(changed([](auto& c) { c.windowBounds.x = 1; }));
  EXPECT_TRUE(changed([](auto& c) { c.contentRect.height = 1; }));
  EXPECT_TRUE(changed([](auto& c) { c.recordingScale = std::nan(""); }));
  // Compared with itself, a record holding NaN still reports a change, since NaN equals nothing.
  auto withNaN = base;
  withNaN.windowBounds.y = std::nan("");
  EXPECT_TRUE(withNaN.isDifferent(withNaN));

  EXPECT_EQ(json::fromJSON<metadata::WindowRecordingChange>(json::toJSON(base)), base);
}

TEST(ChangeRecords, OrientationChangeHasItsFourKeys) {
  // The enumerator is written by its name, and the fraction .25 survives since a double holds it
  // exactly at this size.
  metadata::VideoOrientationChange change{
      90, metadata::VideoOrientationChange::Animation::clockwise, 1700000000000.25, 12.5};
  EXPECT_EQ(json::toJSON(change),
            R"({"videoRotationAngleForHorizontalLevel":90,"animation":"clockwise",)"
            R"("unixStartMs":1700000000000.25,"processTimeStartMs":12.5})");
}

}  // namespace
}  // namespace strovel
