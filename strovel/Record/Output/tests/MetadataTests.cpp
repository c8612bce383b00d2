// Recorder entries as flat "type" objects, and the "metadata.json" document.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <platform/json/Parser.h>
#include <platform/json/TypeDiscriminated.h>
#include <strovel/Output/Metadata.h>

#include "PythonJSON.h"

namespace strovel {
namespace {

namespace json = platform::json;
using metadata::RecorderOutput;
using strovel::testing::python;

// Gives the text of the exception that decoding throws, or an empty string when it succeeds, so a
// test that expects a failure text also fails if the document is accepted.
std::string decodeFailure(const std::string& document) {
  try {
    json::fromJSON<Metadata>(document);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Wraps one recorder entry in an otherwise valid document, so that whatever fails lies in the
// entry and its path starts with .recorders[0].
std::string withRecorder(const std::string& recorder) {
  return R"({"strovelVersion": "1", "state": "partial", "sessions": [], "recorders": [)" +
         recorder + "]}";
}

// A fragment without braces, spliced into a session's own object because the timing keys lie flat
// there. It leaves out the ends and the duration, which are optional here.
const char* kTiming = R"("unixStartMs": 1700000000000.5, "processTimeStartMs": 250.25)";

// Takes each document through decode, encode and decode again, checking that the type selects the
// right alternative and that no key is lost, added or changed.
TEST(RecorderOutput, EveryKindDecodesAndEncodesBack) {
  const std::string t = kTiming;
  // The entries that splice in the timing hold a session; the others have an empty list or, like
  // the cursor, no sessions key at all.
  const std::vector<std::pair<std::string, RecorderOutput::TypeValue>> cases = {
      {R"({"type": "cursor", "id": "c", "configuration": {}, "cursorsInfoFile": "cursors.json",
           "cursorImagesFolder": "cursors"})",
       RecorderOutput::TypeValue::cursor},
      {R"({"type": "input", "id": "in", "configuration": {"captureKeyStrokes": true},
           "sessions": [{"mouseMovesFilename": "mousemoves-0.json",
                         "mouseClicksFilename": "mouseclicks-0.json",
                         "keyStrokesFilename": "keystrokes-0.json", )" +
           t + "}]}",
       RecorderOutput::TypeValue::input},
      {R"({"type": "focus", "id": "f", "configuration": {"logLevel": "info"},
           "sessions": [{"outputFilename": "focus-0.json", )" +
           t + "}]}",
       RecorderOutput::TypeValue::focus},
      {R"({"type": "webcam", "id": "w", "configuration": {"deviceId": "cam",
           "codec": {"h264": {}}}, "sessions": [{"outputFilename": "w-0.mp4",
           "deviceFrameRate": 30, "videoSize": {"width": 1280, "height": 720}, )" +
           t + "}]}",
       RecorderOutput::TypeValue::webcam},
      {R"({"type": "microphone", "id": "m", "configuration": {"deviceId": "mic"},
           "sessions": []})",
       RecorderOutput::TypeValue::microphone},
      {R"({"type": "externalDevice", "id": "e", "configuration": {"deviceId": "phone"},
           "sessions": [], "audioSessions": [{"outputFilename": "e-0.m4a", )" +
           t + "}]}",
       RecorderOutput::TypeValue::externalDevice},
      {R"({"type": "legacyDisplay", "id": "l", "configuration": {"displayId": 2},
           "sessions": [{"outputFilename": "l-0.mp4", "displayRefreshRate": 60,
           "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "recordingScale": 1, )" +
           t + "}]}",
       RecorderOutput::TypeValue::legacyDisplay},
      {R"({"type": "display", "id": "d", "configuration": {"displayId": 1,
           "excludedWindowIds": [3]}, "sessions": []})",
       RecorderOutput::TypeValue::display},
      {R"({"type": "window", "id": "win", "configuration": {"windowId": 4711},
           "sessions": [{"outputFilename": "win-0.m3u8", "changesFilename": "win-changes.json",
           "initialDisplayRefreshRate": 60,
           "initialWindowBounds": {"x": 1, "y": 2, "width": 3, "height": 4}, )" +
           t + "}]}",
       RecorderOutput::TypeValue::window},
      {R"({"type": "systemAudio", "id": "s", "configuration": {"includedProcessIds": [42]},
           "sessions": []})",
       RecorderOutput::TypeValue::systemAudio},
  };
  for (const auto& [document, type] : cases) {
    SCOPED_TRACE(document);
    auto entry = json::fromJSON<RecorderOutput>(document);
    EXPECT_EQ(entry.typeValue(), type);
    std::string text = json::toJSON(entry);
    // Parsed values are compared, not texts: "type" comes first in these documents but last in the
    // encoder's output.
    EXPECT_EQ(json::parse(text), json::parse(document)) << text;
    EXPECT_EQ(json::fromJSON<RecorderOutput>(text), entry);
  }
}

TEST(RecorderOutput, CursorEntryHoldsItsFiles) {
  auto entry = json::fromJSON<RecorderOutput>(
      R"({"type": "cursor", "id": "c", "configuration": {}, "cursorsInfoFile": "cursors.json",
          "cursorImagesFolder": "cursors"})");
  const auto* cursor = entry.payloadIf<metadata::Cursor>();
  // Stops the test here when the entry holds another kind, before the pointer is used.
  ASSERT_NE(cursor, nullptr);
  // The empty configuration object is accepted and leaves its optional setting unset.
  EXPECT_EQ(cursor->configuration.logLevel, std::nullopt);
  EXPECT_EQ(cursor->cursorsInfoFile, "cursors.json");
  EXPECT_EQ(entry.id(), "c");
}

TEST(RecorderOutput, FailuresNameTheKindAndThePath) {
  // A wanted text that ends in three dots is a prefix. The kinds are matched by exact spelling, so
  // "Display" with a capital is as unknown as a kind that does not exist.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"type": "legacyMicrophone", "id": "m", "configuration": {"deviceId": "x"},
          "sessions": []})",
       "Unknown .type 'legacyMicrophone' decoded at path: .recorders[0].type"},
      {R"({"type": "Display", "id": "d", "configuration": {"displayId": 1}, "sessions": []})",
       "Unknown .type 'Display' decoded at path: .recorders[0].type"},
      {R"({"id": "d"})", "Key 'type' not found at .recorders[0]"},
      {R"({"type": 3})", "Type 'String' mismatch at .recorders[0].type: ..."},
      {R"({"type": "display", "id": "d", "configuration": {"displayId": 1}})",
       "Key 'sessions' not found at .recorders[0]"},
      {R"({"type": "externalDevice", "id": "e", "configuration": {"deviceId": "p"},
          "sessions": []})",
       "Key 'audioSessions' not found at .recorders[0]"},
      {R"({"type": "display", "id": "d", "configuration": {}, "sessions": []})",
       "Key 'displayId' not found at .recorders[0].configuration"},
      {R"({"type": "focus", "id": "f", "configuration": {}, "sessions": [{"outputFilename": 1}]})",
       "Type 'String' mismatch at .recorders[0].sessions[0].outputFilename: ..."},
  };
  for (const auto& [recorder, expected] : cases) {
    SCOPED_TRACE(recorder);
    std::string text = decodeFailure(withRecorder(recorder));
    std::string want = expected;
    // For "Type 'String' mismatch at .recorders[0].type: ..." the dots are cut off and the rest,
    // with its closing space, must begin the message; the wording after it is not pinned.
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(text.starts_with(want)) << text;
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

TEST(RecorderOutput, MicrophoneEntryFromEitherMicrophoneChannel) {
  // The two unset configuration fields are dropped from the text, while the empty session list
  // stays as [].
  metadata::Microphone microphone{"legacy-mic", {std::nullopt, "BuiltInMic", std::nullopt}, {}};
  EXPECT_EQ(json::toJSON(RecorderOutput(microphone)),
            R"({"id":"legacy-mic","configuration":{"deviceId":"BuiltInMic"},"sessions":[],)"
            R"("type":"microphone"})");
}

// Builds a document with one display and one input recorder. The version and the state are left at
// their defaults, which the file test checks.
Metadata sampleMetadata() {
  // With these bases a start of 101 is 1000 ms on the process clock, and a length of 2 gives a
  // duration of 2000.
  auto clocks = ClockBases{100, 1.7e9};
  metadata::Display display;
  display.id = "b-display";
  display.configuration.displayId = 1;
  display.configuration.id = "b-display";
  display.sessions.push_back({"b-display-0.m3u8",
                              std::nullopt,
                              60,
                              {0, 0, 1920, 1080},
                              1,
                              metadata::SessionTiming::make(101, 2, clocks)});
  metadata::Input input;
  input.id = "a-input";
  input.configuration.captureKeyStrokes = true;
  // No length is given, so this session has neither ends nor duration.
  input.sessions.push_back({"mousemoves-0.json", "mouseclicks-0.json", "keystrokes-0.json",
                            metadata::SessionTiming::make(101, std::nullopt, clocks)});
  Metadata metadata;
  metadata.logFilename = "strovel.log";
  metadata.sessions = {metadata::SessionTiming::make(101, 2, clocks)};
  // The order here is the order in the file: sorting applies to keys, so "b-display" stays ahead
  // of "a-input".
  metadata.recorders = {display, input};
  return metadata;
}

// Expects the "state" key, so it holds for the build where isOlderBuild() is false.
TEST(Metadata, FileIsPrettySortedAndReadableByOthers) {
  Metadata metadata = sampleMetadata();
  EXPECT_EQ(metadata.strovelVersion, "2.7.0+tq.5");
  std::string file = metadata.fileContents();
  EXPECT_TRUE(file.starts_with("{\n  \"logFilename\" : \"strovel.log\",\n  \"recorders\" : [\n"))
      << file;
  EXPECT_NE(file.find("\"outputFilename\" : \"b-display-0.m3u8\""), std::string::npos);
  // Python dictionaries keep the order of insertion, so this list shows the order of the keys in
  // the file itself.
  EXPECT_EQ(python(file, "list(d.keys())"),
            "['logFilename', 'recorders', 'sessions', 'state', 'strovelVersion']");
  EXPECT_EQ(python(file, "list(d['recorders'][0].keys())"),
            "['configuration', 'id', 'sessions', 'type']");
  // The helper puts the expression in parentheses, so the commas make a tuple. 2000 prints without
  // a fraction because the file holds it as a whole number.
  EXPECT_EQ(python(file, "d['state'], d['strovelVersion'], d['sessions'][0]['durationMs']"),
            "('partial', '2.7.0+tq.5', 2000)");
  EXPECT_EQ(python(file, "sorted(d['recorders'][1]['sessions'][0].keys())"),
            "['keyStrokesFilename', 'mouseClicksFilename', 'mouseMovesFilename', "
            "'processTimeStartMs', 'unixStartMs']");
  EXPECT_EQ(json::fromJSON<Metadata>(file), metadata);
}

TEST(Metadata, NonFiniteTimesBecomeStrings) {
  Metadata metadata;
  metadata.state = Metadata::State::complete;
  metadata::SessionTiming broken;
  broken.unixStartMs = std::numeric_limits<double>::infinity();
  broken.processTimeStartMs = -std::numeric_limits<double>::infinity();
  broken.durationMs = std::nan("");
  metadata.sessions = {broken};
  std::string file = metadata.fileContents();
  // NaN becomes "NaN", and the infinities carry an explicit sign, even the positive one.
  EXPECT_EQ(python(file, "d['sessions'][0]"),
            "{'durationMs': 'NaN', 'processTimeStartMs': '-infinity', 'unixStartMs': "
            "'+infinity'}");
  EXPECT_EQ(python(file, "'logFilename' in d, d['state']"), "(False, 'complete')");
  // Such a file no longer reads as a record.
  EXPECT_THROW(json::fromJSON<Metadata>(file), json::Error);
}

TEST(Metadata, DecodingRules) {
  // A null log name counts as absent, and the unknown "comment" key is ignored.
  auto noLog = json::fromJSON<Metadata>(
      R"({"strovelVersion": "x", "logFilename": null, "state": "complete", "sessions": [],
          "recorders": [], "comment": "x"})");
  EXPECT_EQ(noLog.logFilename, std::nullopt);
  EXPECT_EQ(noLog.state, Metadata::State::complete);
  EXPECT_TRUE(noLog.sessions.empty());
  EXPECT_TRUE(noLog.recorders.empty());

  // The missing key belongs to the top level, whose path is empty, so the text ends right after
  // "at ".
  EXPECT_EQ(decodeFailure(R"({"strovelVersion": "x", "state": "partial", "recorders": []})"),
            "Key 'sessions' not found at ");
  EXPECT_EQ(
      decodeFailure(R"({"strovelVersion": "x", "state": "done", "sessions": [], "recorders": []})"),
      "Data corrupted at .state: Cannot initialize State from invalid String value done");
  // Null for a required key is reported as a missing value, apart from a missing key or a wrong
  // type.
  EXPECT_TRUE(decodeFailure(R"({"strovelVersion": null, "state": "partial", "sessions": [],
                        "recorders": []})")
                  .starts_with("Value of type 'String' not found at .strovelVersion: "));
}

}  // namespace
}  // namespace strovel
