/*
 * Tests reading a mouse file into events. The fixture writes the text to "mouse.json" in a
 * temporary folder and reads it through a resolved FolderFile, so path checks, decoding, time
 * shifting and sorting run together. A file that is not there gives no events, while one that is
 * there but unusable gives a RecordingError naming the path and the reason.
 */
#include <halvard/recordings/MouseEventReader.h>

#include <gtest/gtest.h>

#include <string>

#include <halvard/recordings/RecordingError.h>

#include "TempFolder.h"

namespace halvard::recordings {
namespace {

using Kind = MouseEvent::Kind;
using testing::TempFolder;

class MouseEventReaderTest : public ::testing::Test {
 protected:
  // Overwrites the same file at each call. Event times come out relative to `startMs`: 1500 with
  // the default start of 1000 gives 500.
  std::vector<MouseEvent> read(std::string_view contents, double startMs = 1000) {
    folder_.write("mouse.json", contents);
    return readMouseEvents(FolderFile::resolve(folder_.path(), "mouse.json"), startMs);
  }
  // The error of reading `contents`; fails the test when it reads.
  RecordingError failure(std::string_view contents) {
    try {
      read(contents);
    } catch (const RecordingError& e) {
      return e;
    }
    ADD_FAILURE() << contents << " was read";
    // ADD_FAILURE does not leave the function, so an empty error is returned for the caller to go
    // on with.
    return RecordingError::unreadableEvents("", "");
  }

  TempFolder folder_;
};

TEST_F(MouseEventReaderTest, MakesTimesRelativeAndKeepsPositionsAndCursors) {
  // The last entry has the earliest time and so moves to the front. "scrollWheel" and "MouseDown"
  // with a capital are unknown types, which are kept under their own name rather than dropped or
  // rejected.
  const auto events = read(R"([
    {"type": "mouseDown", "processTimeMs": 1500, "x": 10, "y": 20, "button": 0},
    {"type": "mouseUp", "processTimeMs": 1600.5, "x": -3.5, "y": 4, "cursorId": "arrow"},
    {"type": "mouseMoved", "processTimeMs": 1700, "x": 0, "y": 0, "cursorId": null},
    {"type": "mouseDragged", "processTimeMs": 1800, "x": 0, "y": 0},
    {"type": "scrollWheel", "processTimeMs": 1900, "x": 0, "y": 0},
    {"type": "MouseDown", "processTimeMs": 2000, "x": 0, "y": 0},
    {"type": "mouseMoved", "processTimeMs": 900, "x": 1, "y": 1}
  ])");
  ASSERT_EQ(events.size(), 7u);
  // Before the session's start: negative and kept.
  EXPECT_EQ(events[0], MouseEvent(Kind::moved(), -100, {1, 1}, std::nullopt));
  EXPECT_EQ(events[1], MouseEvent(Kind::down(), 500, {10, 20}, std::nullopt));
  EXPECT_EQ(events[2], MouseEvent(Kind::up(), 600.5, {-3.5, 4}, "arrow"));
  EXPECT_EQ(events[3].kind, Kind::moved());
  // A null cursorId reads as none, just like a missing one.
  EXPECT_FALSE(events[3].cursorId.has_value());
  EXPECT_EQ(events[4].kind, Kind::dragged());
  EXPECT_EQ(events[5].kind, Kind::other("scrollWheel"));
  EXPECT_EQ(events[6].kind, Kind::other("MouseDown"));
  EXPECT_NE(Kind::other("a"), Kind::other("b"));
}

TEST_F(MouseEventReaderTest, SortsByTimeKeepingTheFileOrderOfEqualTimes) {
  // Times 100, 200 and 300 hold b d f, c e and a, each in file order, so a stable sort gives
  // "bdfcea"; an unstable one could swap b and d.
  const auto events = read(R"([
    {"type": "a", "processTimeMs": 300, "x": 0, "y": 0},
    {"type": "b", "processTimeMs": 100, "x": 0, "y": 0},
    {"type": "c", "processTimeMs": 200, "x": 0, "y": 0},
    {"type": "d", "processTimeMs": 100, "x": 0, "y": 0},
    {"type": "e", "processTimeMs": 200, "x": 0, "y": 0},
    {"type": "f", "processTimeMs": 100, "x": 0, "y": 0}
  ])",
                           0);
  std::string order;
  for (const MouseEvent& e : events) order += e.kind.otherType();
  EXPECT_EQ(order, "bdfcea");
}

TEST_F(MouseEventReaderTest, NoFileNamedOrNoneThereGivesNoEvents) {
  // An empty list is a sound file. This call also leaves "mouse.json" in place for the last check.
  EXPECT_TRUE(read("[]").empty());
  EXPECT_TRUE(readMouseEvents(std::nullopt, 0).empty());
  EXPECT_TRUE(readMouseEvents(FolderFile::resolve(folder_.path(), "missing.json"), 0).empty());
  EXPECT_TRUE(readMouseEvents(FolderFile::resolve(folder_.path(), "no/such/dir.json"), 0).empty());
  // A file where the name needs a folder ("mouse.json" was written above).
  EXPECT_TRUE(readMouseEvents(FolderFile::resolve(folder_.path(), "mouse.json/x.json"), 0).empty());
}

TEST_F(MouseEventReaderTest, AFileThatExistsButCannotBeDecodedFailsAsAWhole) {
  struct Case {
    const char* contents;
    const char* underlying;
  };
  // One bad entry fails the file, with its index in the message: the second entry lacks y, hence
  // [1]. A number must be a JSON number, so the string "NaN" is a type mismatch.
  const Case cases[] = {
      {"", "Data corrupted at "},
      {R"([{"type": "mouseDown", "processTimeMs": 1, "x": 1, "y": 2}, {"type": "mo)",
       "Data corrupted at "},
      {R"({"type": "mouseDown", "processTimeMs": 1, "x": 1, "y": 2})", "mismatch"},
      {R"([{"type": "mouseDown", "processTimeMs": 1, "x": 1, "y": 2},
          {"type": "mouseUp", "processTimeMs": 2, "x": 1}])",
       "Key 'y' not found at [1]"},
      {R"([{"type": null, "processTimeMs": 1, "x": 1, "y": 2}])", "Value of type 'String'"},
      {R"([{"type": "mouseUp", "processTimeMs": "NaN", "x": 1, "y": 2}])",
       "Type 'Double' mismatch at [0].processTimeMs"},
  };
  const std::string path = (folder_.path() / "mouse.json").string();
  for (const Case& c : cases) {
    const RecordingError e = failure(c.contents);
    EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.description().rfind(path + " cannot be read: ", 0), 0u) << e.description();
    EXPECT_NE(e.underlying().find(c.underlying), std::string::npos)
        << c.contents << " gave " << e.underlying();
  }
}

TEST_F(MouseEventReaderTest, AFileThatCannotBeReadFailsWithTheSystemsReason) {
  // A directory exists and its name stays inside, so it is neither refused nor taken as missing;
  // the system's own message comes through.
  std::filesystem::create_directory(folder_.path() / "folder.json");
  try {
    readMouseEvents(FolderFile::resolve(folder_.path(), "folder.json"), 0);
    FAIL() << "a directory was read";
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
    EXPECT_EQ(e.description(),
              (folder_.path() / "folder.json").string() + " cannot be read: Is a directory");
  }
}

// A name from metadata.json never reaches a file outside the recording folder, even one that
// exists and would decode.
TEST(MouseEventReader, RefusesNamesThatLeaveTheFolder) {
  TempFolder root;
  root.write("outside.json", R"([{"type": "mouseDown", "processTimeMs": 1, "x": 1, "y": 2}])");
  const std::filesystem::path folder = root.path() / "recording";
  std::filesystem::create_directory(folder);
  root.write("recording/sub/inside.json", "[]");

  // The last name holds a NUL, so its length of 31 is given; without it the string would end at
  // "inside.json" and the part leading out would be lost.
  for (const std::string& name :
       {std::string("../outside.json"), (root.path() / "outside.json").string(),
        std::string("sub/../../outside.json"),
        std::string("inside.json\0/../../outside.json", 31)}) {
    const FolderFile file = FolderFile::resolve(folder, name);
    EXPECT_TRUE(file.isRefused()) << name;
    try {
      // resolve() does not throw on a bad name; the refusal is carried by the FolderFile and
      // raised when it is read.
      readMouseEvents(file, 0);
      ADD_FAILURE() << name << " was read";
    } catch (const RecordingError& e) {
      EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
      EXPECT_EQ(e.underlying(), FolderFile::kRefusal);
    }
  }
  // Relative names that stay inside, including ones with dots, are read.
  for (const char* name : {"sub/inside.json", "./sub/inside.json", "sub/..inside", "a..b.json"}) {
    // "a..b.json" and "sub/..inside" do not exist: resolve() judges the name, and two dots within
    // a longer part are plain characters.
    EXPECT_FALSE(FolderFile::resolve(folder, name).isRefused()) << name;
  }
  EXPECT_TRUE(readMouseEvents(FolderFile::resolve(folder, "sub/inside.json"), 0).empty());
}

}  // namespace
}  // namespace halvard::recordings
