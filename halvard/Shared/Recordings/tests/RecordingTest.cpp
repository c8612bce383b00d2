/*
 * Tests the way from a recording folder on disk to sessions, screens and mouse events. A fixture
 * writes metadata.json and files it names, then Recording opens the folder; the sessions come from
 * the first "input" recorder and are paired by index with those of the first screen recorder.
 * Opening reads the metadata and fails on a fault in it, while mouse files are read when
 * mouseMoves() or mouseClicks() is called. File names that lead outside the folder give no screen,
 * or an error from the mouse calls.
 */
#include <halvard/recordings/Recording.h>

#include <gtest/gtest.h>

#include <string>

#include <halvard/recordings/RecordingError.h>

#include "TempFolder.h"

namespace halvard::recordings {
namespace {

using geometry::Point;
using geometry::Rectangle;
using testing::TempFolder;

// A project folder with a "recording" folder inside, as the recorder leaves it.
class RecordingTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return project_.path() / "recording"; }
  void write(std::string_view name, std::string_view contents) {
    project_.write("recording/" + std::string(name), contents);
  }
  // Puts the entries into a document with keys that the reader skips; its top-level "sessions"
  // list is not where the recording's sessions come from.
  void writeMetadata(const std::string& recorders) {
    write("metadata.json",
          R"({"strovelVersion": "2.1", "state": "stopped", "logFilename": "strovel.log",
              "sessions": [{"processTimeStartMs": 0}], "recorders": [)" +
              recorders + "]}");
  }
  // The read's error; fails the test when the folder reads.
  RecordingError readFailure() {
    try {
      Recording::fromFolder(folder());
    } catch (const RecordingError& e) {
      return e;
    }
    ADD_FAILURE() << "the folder was read";
    return RecordingError::unreadableMetadata("", "");
  }

  TempFolder project_;
};

// The first session covers 1440 by 900 points at 0.5 points per pixel, which makes a frame of 2880
// by 1800 pixels.
constexpr const char* kDisplay = R"({"id": "display", "type": "display",
    "configuration": {"displayId": 1}, "sessions": [
      {"processTimeStartMs": 990, "unixStartMs": 1.7e12, "outputFilename": "display-0.mp4",
       "bounds": {"x": 100, "y": 50, "width": 1440, "height": 900}, "recordingScale": 0.5,
       "displayRefreshRate": 60},
      {"processTimeStartMs": 4990, "outputFilename": "display-1.m3u8",
       "bounds": {"x": 0, "y": 0, "width": 800, "height": 600}, "recordingScale": 1}]})";

// Three sessions with fewer and fewer optional keys: the second names no clicks file, the third
// has a start time alone.
constexpr const char* kInput = R"({"id": "input", "type": "input", "sessions": [
      {"processTimeStartMs": 1000, "durationMs": 3000, "mouseMovesFilename": "mousemoves-0.json",
       "mouseClicksFilename": "mouseclicks-0.json", "keyStrokesFilename": "keystrokes-0.json"},
      {"processTimeStartMs": 5000, "durationMs": 2000.5, "mouseMovesFilename": "mousemoves-1.json"},
      {"processTimeStartMs": 8000}]})";

TEST_F(RecordingTest, MatchesTheInputSessionsWithTheFirstScreenRecorderByPosition) {
  // The entries around the display are there to be passed over: "webcam" has an output file but is
  // no screen recorder, "Input" differs in case, and the second input and the window come too late
  // in the list.
  writeMetadata(std::string(R"({"id": "webcam", "type": "webcam", "sessions": [
                     {"processTimeStartMs": 0, "outputFilename": "webcam-0.mp4"},
                     {"processTimeStartMs": 1}, {"processTimeStartMs": 2}, {"processTimeStartMs": 3}]},
                   {"id": "Input", "type": "Input", "sessions": [{"processTimeStartMs": 1}]},
                   {"id": "cursor", "type": "cursor", "cursorsInfoFile": "cursors.json"},)") +
                kDisplay + "," + kInput + "," +
                R"({"id": "input-2", "type": "input", "sessions": [{"processTimeStartMs": 9}]},
                   {"id": "window", "type": "window", "sessions": [{"processTimeStartMs": 9,
                     "outputFilename": "w.mp4", "changesFilename": "w.json"}]})");
  // Out of time order, with two events at 1300 to show that equal times keep their file order.
  write("mousemoves-0.json", R"([
      {"type": "mouseMoved", "processTimeMs": 1300, "x": 820, "y": 500, "cursorId": "arrow"},
      {"type": "mouseMoved", "processTimeMs": 1100, "x": 100, "y": 50},
      {"type": "mouseDragged", "processTimeMs": 1300, "x": 1540, "y": 950}])");
  write("mouseclicks-0.json", R"([
      {"type": "mouseDown", "processTimeMs": 1500, "x": 10, "y": 20, "button": 0},
      {"type": "mouseUp", "processTimeMs": 1600, "x": 10, "y": 20, "button": 0}])");

  const Recording recording = Recording::fromFolder(folder());
  EXPECT_EQ(recording.folderURL(), folder());
  const auto& sessions = recording.sessions();
  ASSERT_EQ(sessions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sessions[i].index(), i);
  EXPECT_EQ(sessions[0].processTimeStartMs(), 1000);
  EXPECT_EQ(sessions[0].durationMs(), 3000);
  EXPECT_EQ(sessions[1].durationMs(), 2000.5);
  // Still recording: no duration yet.
  EXPECT_EQ(sessions[2].durationMs(), 0);

  ASSERT_TRUE(sessions[0].screen().has_value());
  EXPECT_EQ(sessions[0].screen()->url(), folder() / "display-0.mp4");
  // The origin is taken off, then the scale divided out: (820 - 100) / 0.5 = 1440 and (500 - 50) /
  // 0.5 = 900, the middle of the frame.
  EXPECT_EQ(sessions[0].screen()->geometry().pixel({820, 500}, 0, {2880, 1800}),
            (Point{1440, 900}));
  ASSERT_TRUE(sessions[1].screen().has_value());
  EXPECT_EQ(sessions[1].screen()->url(), folder() / "display-1.m3u8");
  EXPECT_EQ(sessions[1].screen()->geometry().asRegion()->boundsPt, Rectangle(0, 0, 800, 600));
  // The display recorder has two sessions only.
  EXPECT_FALSE(sessions[2].screen().has_value());

  // Times relative to the input session's start, sorted stably.
  const auto moves = sessions[0].mouseMoves();
  ASSERT_EQ(moves.size(), 3u);
  // Time 1100 less the start of 1000 gives 100; both events at 1300 give 300.
  EXPECT_EQ(moves[0], MouseEvent(MouseEvent::Kind::moved(), 100, {100, 50}, std::nullopt));
  EXPECT_EQ(moves[1], MouseEvent(MouseEvent::Kind::moved(), 300, {820, 500}, "arrow"));
  EXPECT_EQ(moves[2].kind, MouseEvent::Kind::dragged());
  const auto clicks = sessions[0].mouseClicks();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], MouseEvent(MouseEvent::Kind::down(), 500, {10, 20}, std::nullopt));
  EXPECT_EQ(clicks[1].kind, MouseEvent::Kind::up());
  // Named but never written, or not named at all: no events.
  EXPECT_TRUE(sessions[1].mouseMoves().empty());
  EXPECT_TRUE(sessions[1].mouseClicks().empty());
  EXPECT_TRUE(sessions[2].mouseMoves().empty());

  // Files are read on every call, not cached.
  write("mousemoves-1.json", R"([{"type": "mouseMoved", "processTimeMs": 5001, "x": 0, "y": 0}])");
  // The `sessions` taken before the file was written see it now; 5001 less the session's start of
  // 5000 gives 1.
  ASSERT_EQ(sessions[1].mouseMoves().size(), 1u);
  EXPECT_EQ(sessions[1].mouseMoves()[0].timeMs, 1);
}

TEST_F(RecordingTest, AWindowRecorderTimesPlacementsFromItsOwnSessionStart) {
  // The input session starts at 1000 and the window session at 900. The window recorder comes
  // before the display in the list, so its video is the one used; with one input session, its two
  // later sessions go unmatched.
  writeMetadata(R"({"id": "input", "type": "input", "sessions": [{"processTimeStartMs": 1000}]},
      {"id": "window", "type": "window", "sessions": [
        {"processTimeStartMs": 900, "outputFilename": "window-0.mp4",
         "changesFilename": "window-changes-0.json",
         "initialWindowBounds": {"x": 200, "y": 100, "width": 400, "height": 300}},
        {"processTimeStartMs": 5000, "outputFilename": "window-1.mp4"},
        {"processTimeStartMs": 9000, "outputFilename": "window-2.mp4"}]},
      {"id": "display", "type": "display", "sessions": [{"processTimeStartMs": 0,
        "outputFilename": "d.mp4", "bounds": {"x": 0, "y": 0, "width": 1, "height": 1},
        "recordingScale": 1}]})");
  write("window-changes-0.json", R"([
      {"windowBounds": {"x": 200, "y": 100, "width": 400, "height": 300},
       "contentRect": {"x": 10, "y": 20, "width": 800, "height": 600},
       "recordingScale": 0.5, "processTimeStartMs": 900, "unixStartMs": 1},
      {"windowBounds": {"x": 0, "y": 0, "width": 400, "height": 300},
       "contentRect": {"x": 0, "y": 0, "width": 400, "height": 300},
       "recordingScale": 1, "processTimeStartMs": 1900}])");

  const Recording recording = Recording::fromFolder(folder());
  ASSERT_EQ(recording.sessions().size(), 1u);
  const auto& screen = recording.sessions()[0].screen();
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->url(), folder() / "window-0.mp4");
  const auto* placements = screen->geometry().asWindow();
  // A null pointer here would mean another kind of geometry, so the test must stop before
  // dereferencing it.
  ASSERT_NE(placements, nullptr);
  ASSERT_EQ(placements->size(), 2u);
  // 900 - 900 = 0 and 1900 - 900 = 1000; counted from the input session's start they would be -100
  // and 900.
  EXPECT_EQ((*placements)[0].fromSessionMs, 0);
  EXPECT_EQ((*placements)[1].fromSessionMs, 1000);
  // At 999.9 the first placement still holds: (210 - 200) / 0.5 + 10 = 30 and (105 - 100) / 0.5 +
  // 20 = 30. The window's origin is taken off, the scale divided out and the content's offset
  // added.
  EXPECT_EQ(screen->geometry().pixel({210, 105}, 999.9, {1000, 1000}), (Point{30, 30}));
  // At exactly 1000 the second placement takes over, with its scale of 1.
  EXPECT_EQ(screen->geometry().pointsPerPixel(1000), 1);
}

TEST_F(RecordingTest, ARecordingWithoutAnInputRecorderHasNoSessions) {
  // A screen recorder alone makes no sessions, and "Input" with a capital is not an input
  // recorder.
  writeMetadata(std::string(kDisplay) + R"(,
      {"id": "webcam", "type": "webcam", "sessions": [{"processTimeStartMs": 0}]},
      {"id": "i", "type": "Input", "sessions": [{"processTimeStartMs": 0}]})");
  EXPECT_TRUE(Recording::fromFolder(folder()).sessions().empty());

  // The first input recorder decides even when it has no sessions; "i2" is not used in its place.
  writeMetadata(R"({"id": "input", "type": "input"}, {"id": "i2", "type": "input",
      "sessions": [{"processTimeStartMs": 0}]})");
  EXPECT_TRUE(Recording::fromFolder(folder()).sessions().empty());
}

TEST_F(RecordingTest, OpensTheRecordingFolderOfAProject) {
  writeMetadata(kInput);
  const Recording recording = Recording::fromProjectPath(project_.path());
  EXPECT_EQ(recording.folderURL(), folder());
  EXPECT_EQ(recording.sessions().size(), 3u);

  TempFolder empty;
  try {
    // The error names the full path of metadata.json although not even its folder exists.
    Recording::fromProjectPath(empty.path());
    FAIL() << "a project without metadata was read";
  } catch (const RecordingError& e) {
    const std::string path = (empty.path() / "recording" / "metadata.json").string();
    EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableMetadata);
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.description(), path + " cannot be read: No such file or directory");
    EXPECT_STREQ(e.what(), e.description().c_str());
  }
}

TEST_F(RecordingTest, AnyFaultInTheMetadataFailsTheRead) {
  struct Case {
    const char* what;
    std::string recorders;
    std::string underlying;
  };
  // kInput fills index 0, so a bad entry after it is at .recorders[1]. The metadata is decoded as
  // a whole, so a fault in a webcam entry that would go unused fails the read too.
  const Case cases[] = {
      {"malformed recorder entry", std::string(kInput) + R"(, ["display"])",
       "Type 'Dictionary<String, Any>' mismatch at .recorders[1]"},
      {"missing required key", std::string(kInput) + R"(, {"type": "microphone"})",
       "Key 'id' not found at .recorders[1]"},
      {"non-finite number as a string",
       R"({"id": "i", "type": "input", "sessions": [{"processTimeStartMs": 0,
          "durationMs": "-infinity"}]})",
       "Type 'Double' mismatch at .recorders[0].sessions[0].durationMs"},
      {"bad session of an ignored recorder",
       std::string(kInput) + R"(, {"id": "w", "type": "webcam", "sessions": [{"durationMs": 1}]})",
       "Key 'processTimeStartMs' not found at .recorders[1].sessions[0]"},
  };
  const std::string path = (folder() / "metadata.json").string();
  for (const Case& c : cases) {
    writeMetadata(c.recorders);
    const RecordingError e = readFailure();
    EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableMetadata) << c.what;
    EXPECT_EQ(e.description(), path + " cannot be read: " + e.underlying()) << c.what;
    // rfind with position 0 asks for a prefix, so text after the expected reason is allowed.
    EXPECT_EQ(e.underlying().rfind(c.underlying, 0), 0u) << c.what << ": " << e.underlying();
  }

  // Cut-off JSON has no key path to report, hence nothing between "at" and the colon.
  write("metadata.json", "{\"recorders\": [");
  EXPECT_EQ(readFailure().underlying().rfind("Data corrupted at : ", 0), 0u);
}

TEST_F(RecordingTest, AMouseFileThatCannotBeReadFailsOnlyWhenAskedFor) {
  writeMetadata(kInput);
  // Lacks y, which does not matter until the moves are asked for.
  write("mousemoves-0.json", R"([{"type": "mouseMoved", "processTimeMs": 1, "x": 1}])");
  write("mouseclicks-0.json", "[]");
  const Recording recording = Recording::fromFolder(folder());
  // The broken moves file does not touch the clicks of the same session.
  EXPECT_TRUE(recording.sessions()[0].mouseClicks().empty());
  try {
    recording.sessions()[0].mouseMoves();
    FAIL() << "a broken mouse file was read";
  } catch (const RecordingError& e) {
    const std::string path = (folder() / "mousemoves-0.json").string();
    EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
    EXPECT_EQ(e.description(), path + " cannot be read: Key 'y' not found at [0]");
  }
}

// File names in metadata.json cannot make the reader open files outside the folder.
TEST_F(RecordingTest, FileNamesOutsideTheFolderAreRefused) {
  // A file that would decode: were the name followed, the call would return an event instead of
  // throwing.
  project_.write("secret.json", R"([{"type": "mouseDown", "processTimeMs": 1, "x": 1, "y": 2}])");
  const std::string absolute = (project_.path() / "secret.json").string();
  // One mouse file name climbs out with "..", the other is absolute. The display entry is complete
  // apart from its name, so the name alone can be why there is no screen.
  writeMetadata(R"({"id": "input", "type": "input", "sessions": [
      {"processTimeStartMs": 0, "mouseMovesFilename": "../secret.json",
       "mouseClicksFilename": ")" +
                absolute + R"("}]},
      {"id": "display", "type": "display", "sessions": [{"processTimeStartMs": 0,
       "outputFilename": "../../display-0.mp4",
       "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}, "recordingScale": 1}]})");
  // Opening succeeds: a name that leads out is not a fault of the metadata.
  const Recording recording = Recording::fromFolder(folder());
  ASSERT_EQ(recording.sessions().size(), 1u);
  const RecordingSession& session = recording.sessions()[0];
  EXPECT_FALSE(session.screen().has_value());
  for (auto read : {&RecordingSession::mouseMoves, &RecordingSession::mouseClicks}) {
    try {
      (session.*read)();
      ADD_FAILURE() << "a file outside the folder was read";
    } catch (const RecordingError& e) {
      EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
      EXPECT_NE(e.description().find(" cannot be read: "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace halvard::recordings
