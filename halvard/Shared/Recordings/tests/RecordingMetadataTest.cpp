/*
 * Tests decoding metadata.json and window change entries from text, with no files involved. Keys
 * the types do not know are ignored, optional keys may be missing or null, and a missing or
 * mistyped known key fails the whole document. Error messages carry the path of the fault, such as
 * .recorders[0].sessions[0].bounds, and most cases compare that path along with the message.
 */
#include <halvard/recordings/RecordingMetadata.h>

#include <gtest/gtest.h>

#include <string>

#include <halvard/recordings/WindowChangeEntry.h>
#include <platform/json/Error.h>

namespace halvard::recordings {
namespace {

using platform::json::fromJSON;

// Wraps recorder entries in a document with two further top-level keys, which decoding must skip.
// The first entry is found at .recorders[0] in messages.
std::string withRecorders(const std::string& recorders) {
  return R"({"strovelVersion": "1.0", "sessions": [], "recorders": [)" + recorders + "]}";
}

TEST(RecordingMetadata, DecodesWhatTheServiceUsesAndIgnoresTheRest) {
  // The unknown type "somethingNew" decodes like the others: the type is kept as a plain string
  // and is not checked here.
  const RecordingMetadata metadata = fromJSON<RecordingMetadata>(withRecorders(R"(
    {"id": "c", "type": "cursor", "cursorsInfoFile": "cursors.json",
     "cursorImagesFolder": "cursors", "configuration": {"x": 1}},
    {"id": "i", "type": "input", "sessions": null},
    {"id": "w", "type": "webcam", "sessions": []},
    {"id": "n", "type": "somethingNew", "sessions": [
      {"processTimeStartMs": 7, "unixStartMs": 1.7e12, "videoSize": {"width": 1, "height": 2}},
      {"processTimeStartMs": 8.5, "durationMs": null, "outputFilename": "n-1.mp4",
       "mouseMovesFilename": "mm.json", "mouseClicksFilename": "mc.json",
       "keyStrokesFilename": "ks.json", "changesFilename": "ch.json", "recordingScale": 2,
       "bounds": {"x": 1, "y": 2, "width": 3, "height": 4},
       "initialWindowBounds": {"x": 5, "y": 6, "width": 7, "height": 8}}]})"));

  ASSERT_EQ(metadata.recorders.size(), 4u);
  EXPECT_EQ(metadata.recorders[0].id, "c");
  EXPECT_EQ(metadata.recorders[0].type, "cursor");
  // A missing list and a null one both read as none, while an empty list stays a list; the two can
  // be told apart.
  EXPECT_FALSE(metadata.recorders[0].sessions.has_value());
  EXPECT_FALSE(metadata.recorders[1].sessions.has_value());
  ASSERT_TRUE(metadata.recorders[2].sessions.has_value());
  EXPECT_TRUE(metadata.recorders[2].sessions->empty());

  const auto& sessions = *metadata.recorders[3].sessions;
  ASSERT_EQ(sessions.size(), 2u);
  const RecorderSessionEntry& bare = sessions[0];
  EXPECT_EQ(bare.processTimeStartMs, 7.0);
  // A session needs no more than its start; optional keys that are absent read as none instead of
  // as zero or an empty name.
  EXPECT_FALSE(bare.durationMs || bare.outputFilename || bare.mouseMovesFilename ||
               bare.mouseClicksFilename || bare.keyStrokesFilename || bare.bounds ||
               bare.recordingScale || bare.initialWindowBounds || bare.changesFilename);
  const RecorderSessionEntry& full = sessions[1];
  EXPECT_FALSE(full.durationMs.has_value());
  // An optional equals a plain value only when it holds one, so these lines also prove the key was
  // read.
  EXPECT_EQ(full.outputFilename, "n-1.mp4");
  EXPECT_EQ(full.mouseMovesFilename, "mm.json");
  EXPECT_EQ(full.mouseClicksFilename, "mc.json");
  EXPECT_EQ(full.keyStrokesFilename, "ks.json");
  EXPECT_EQ(full.changesFilename, "ch.json");
  EXPECT_EQ(full.recordingScale, 2.0);
  // ASSERT, because the two are dereferenced next.
  ASSERT_TRUE(full.bounds && full.initialWindowBounds);
  EXPECT_EQ(full.bounds->rectangle(), geometry::Rectangle(1, 2, 3, 4));
  EXPECT_EQ(full.initialWindowBounds->rectangle(), geometry::Rectangle(5, 6, 7, 8));

  EXPECT_TRUE(fromJSON<RecordingMetadata>(R"({"recorders": []})").recorders.empty());
}

// Decoding is all or nothing: a fault anywhere fails the document, even in an ignored recorder.
TEST(RecordingMetadata, FailsTheWholeDocumentOnAnyFault) {
  struct Case {
    const char* what;
    std::string json;
    std::string message;
  };
  // The path in a message is empty at the root, so a missing "recorders" has nothing after "at". A
  // required key that is null gives a different error from a missing one. Numbers written as
  // strings, "NaN" and "+infinity" included, are not taken as Double.
  const Case cases[] = {
      {"no recorders", "{}", "Key 'recorders' not found at "},
      {"recorders null", R"({"recorders": null})", "Value of type 'Array<RecorderEntry>'"},
      {"recorder without id", withRecorders(R"({"type": "cursor"})"),
       "Key 'id' not found at .recorders[0]"},
      {"recorder not an object", withRecorders(R"("input")"),
       "Type 'Dictionary<String, Any>' mismatch at .recorders[0]"},
      {"type not a string", withRecorders(R"({"id": "a", "type": 3})"), "Type 'String' mismatch"},
      {"webcam session without start",
       withRecorders(R"({"id": "w", "type": "webcam", "sessions": [{"durationMs": 1}]})"),
       "Key 'processTimeStartMs' not found at .recorders[0].sessions[0]"},
      {"bounds without height",
       withRecorders(R"({"id": "d", "type": "display", "sessions": [{"processTimeStartMs": 0,
          "bounds": {"x": 0, "y": 0, "width": 100}}]})"),
       "Key 'height' not found at .recorders[0].sessions[0].bounds"},
      {"duration NaN",
       withRecorders(R"({"id": "i", "type": "input", "sessions": [{"processTimeStartMs": 0,
          "durationMs": "NaN"}]})"),
       "Type 'Double' mismatch at .recorders[0].sessions[0].durationMs"},
      {"start +infinity", withRecorders(R"({"id": "i", "type": "input", "sessions": [
          {"processTimeStartMs": "+infinity"}]})"),
       "Type 'Double' mismatch at .recorders[0].sessions[0].processTimeStartMs"},
      {"not JSON", R"({"recorders": [)", "Data corrupted at "},
  };
  for (const Case& c : cases) {
    try {
      fromJSON<RecordingMetadata>(c.json);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const platform::json::Error& e) {
      // Finds the text anywhere in the message, since a part of it is given.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST(WindowChangeEntry, RequiresEveryKey) {
  // unixStartMs is not among the keys read and does no harm.
  const auto changes = fromJSON<std::vector<WindowChangeEntry>>(R"([
    {"windowBounds": {"x": 1, "y": 2, "width": 3, "height": 4},
     "contentRect": {"x": 0, "y": 0, "width": 6, "height": 8},
     "recordingScale": 0.5, "processTimeStartMs": 10, "unixStartMs": 99}])");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].windowBounds.rectangle(), geometry::Rectangle(1, 2, 3, 4));
  EXPECT_EQ(changes[0].contentRect.rectangle(), geometry::Rectangle(0, 0, 6, 8));
  EXPECT_EQ(changes[0].recordingScale, 0.5);
  EXPECT_EQ(changes[0].processTimeStartMs, 10.0);

  // An entry without recordingScale: there is no default scale, so the list fails to decode.
  EXPECT_THROW(fromJSON<std::vector<WindowChangeEntry>>(R"([
    {"windowBounds": {"x": 1, "y": 2, "width": 3, "height": 4},
     "contentRect": {"x": 0, "y": 0, "width": 6, "height": 8}, "processTimeStartMs": 10}])"),
               platform::json::Error);
}

}  // namespace
}  // namespace halvard::recordings
