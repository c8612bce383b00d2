/*
 * Drives the metadata writer through posted changes and reads metadata.json back from a temporary
 * folder after each step. Posted recorder entries and sessions produce "partial" documents until
 * writeFinalMetadata replaces them with a "complete" one, after which the file no longer changes.
 * The helpers post and then flush, so a read straight afterwards sees the change. Further tests
 * cover a folder that does not exist, a separate process reading while threads write, and the
 * updater that hands on session records by index.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <platform/json/Parser.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/MetadataUpdater.h>
#include <strovel/Utilities/MetadataWriter.h>

#include "TestSupport.h"

namespace strovel {
namespace {

using testing::readFile;
using testing::TempDir;

// A change posted and on disk (or its failure logged).
void update(MetadataWriter& writer, const Metadata::RecorderOutput& output, const std::string& id) {
  // Posting alone does not promise that the file is written yet. Without the flush the reads in
  // the tests would race with the writer.
  writer.post(output, id);
  writer.flush();
}
void update(MetadataWriter& writer, std::vector<Metadata::RecordingSession> sessions) {
  writer.post(std::move(sessions));
  writer.flush();
}

// The id goes into the payload. The key under which the writer files the entry is passed
// separately to post, which lets a test make the two differ.
Metadata::RecorderOutput focus(const std::string& id) {
  Metadata::Focus payload;
  payload.id = id;
  return Metadata::RecorderOutput(payload);
}

// Gives the ids in document order, so comparing the result also checks the sorting.
std::vector<std::string> ids(const platform::json::Value& document) {
  std::vector<std::string> out;
  for (const auto& recorder : document.find("recorders")->asArray()) {
    out.push_back(recorder.find("id")->asString());
  }
  return out;
}

// Parses the whole file, so a half-written document fails here too.
platform::json::Value document(const TempDir& dir) {
  return platform::json::parse(readFile(dir / "metadata.json"));
}

TEST(MetadataWriterTest, PartialDocumentsSortByIdAndTheFinalOneKeepsTheGivenOrder) {
  TempDir dir;
  MetadataWriter writer(dir.path(), App::makeCommandLogger(platform::log::LogLevel::critical));
  // Constructing the writer creates no file; the first update does.
  EXPECT_FALSE(std::filesystem::exists(dir / "metadata.json"));
  update(writer, focus("b"), "b");
  EXPECT_EQ(ids(document(dir)), (std::vector<std::string>{"b"}));
  update(writer, focus("a"), "a");
  update(writer, focus("c"), "c");
  auto partial = document(dir);
  // Posted as b, a, c and written as a, b, c.
  EXPECT_EQ(ids(partial), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(partial.find("state")->asString(), "partial");
  EXPECT_EQ(partial.find("logFilename")->asString(), "strovel.log");
  EXPECT_EQ(partial.find("strovelVersion")->asString(), "2.7.0+tq.5");

  // Posted under the existing key "a" with another payload id, so the old entry is replaced and
  // the count stays at three.
  auto replaced = focus("a2");
  update(writer, replaced, "a");
  EXPECT_EQ(ids(document(dir)), (std::vector<std::string>{"a2", "b", "c"}));

  // JSON has no number for infinity, so the duration must come out as the string "+infinity". The
  // raw text is searched to check exactly that spelling.
  auto session = Metadata::RecordingSession::make(100, std::numeric_limits<double>::infinity());
  update(writer, std::vector<Metadata::RecordingSession>{session});
  std::string text = readFile(dir / "metadata.json");
  EXPECT_NE(text.find("\"durationMs\" : \"+infinity\""), std::string::npos) << text;

  // The final list is taken as given: c comes before a, and b, posted earlier but not passed here,
  // is gone.
  writer.writeFinalMetadata({}, {focus("c"), focus("a")});
  auto final = document(dir);
  EXPECT_EQ(final.find("state")->asString(), "complete");
  EXPECT_EQ(ids(final), (std::vector<std::string>{"c", "a"}));
  std::string finalText = readFile(dir / "metadata.json");
  // A late recorder update, a late session update and even a second final write with empty lists
  // must leave the file byte for byte the same.
  update(writer, focus("z"), "z");
  update(writer, std::vector<Metadata::RecordingSession>{session});
  writer.writeFinalMetadata({}, {});
  EXPECT_EQ(readFile(dir / "metadata.json"), finalText);
}

// The cursor and input recorders of one channel share its id: each keeps its entry, so the
// cursor files are named in every partial document from the cursor's first update on.
TEST(MetadataWriterTest, TheCursorAndInputEntriesOfOneChannelAreBothKept) {
  TempDir dir;
  MetadataWriter writer(dir.path(), App::makeCommandLogger(platform::log::LogLevel::critical));
  update(writer, Metadata::RecorderOutput(Metadata::Cursor::make("in", {})), "in");
  Metadata::Input input;
  input.id = "in";
  update(writer, Metadata::RecorderOutput(input), "in");
  // The third update has the type and id of the second, so it replaces that entry. Three posts
  // therefore leave two entries, and the input entry shows its one session.
  input.sessions.emplace_back();
  update(writer, Metadata::RecorderOutput(input), "in");
  auto partial = document(dir);
  std::vector<std::string> types;
  for (const auto& recorder : partial.find("recorders")->asArray()) {
    types.push_back(recorder.find("type")->asString());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"cursor", "input"}));
  const auto& cursor = partial.find("recorders")->asArray()[0];
  EXPECT_EQ(cursor.find("cursorsInfoFile")->asString(), "cursors.json");
  EXPECT_EQ(cursor.find("cursorImagesFolder")->asString(), "cursors");
  EXPECT_EQ(partial.find("recorders")->asArray()[1].find("sessions")->asArray().size(), 1u);
}

TEST(MetadataWriterTest, ARemovedFolderIsLoggedAndTheFinalWriteFails) {
  TempDir dir;
  // This subfolder is never created, so each write into it fails.
  auto folder = dir / "gone";
  MetadataWriter writer(folder, App::makeCommandLogger(platform::log::LogLevel::critical));
  update(writer, focus("a"), "a");  // no throw
  update(writer, std::vector<Metadata::RecordingSession>{});
  // Updates swallow the failure, but the final write reports it to the caller, as nothing later
  // could make up for the lost document.
  EXPECT_THROW(writer.writeFinalMetadata({}, {}), std::system_error);
}

TEST(MetadataWriterTest, ParsesAtEveryMomentOfConcurrentUpdatesAndEndsComplete) {
  TempDir dir;
  MetadataWriter writer(dir.path(), App::makeCommandLogger(platform::log::LogLevel::critical));
  auto script = dir / "reader.py";
  // The reader looks for the stop file before it reads the document, so it reads once more after
  // seeing it. That last pass, and the closing assertion, run on the finished file.
  std::ofstream(script) << "import json, os, sys, time\n"
                           "path, stop = sys.argv[1], sys.argv[2]\n"
                           "while True:\n"
                           "    done = os.path.exists(stop)\n"
                           "    if os.path.exists(path):\n"
                           "        d = json.load(open(path))\n"
                           "        assert d['state'] in ('partial', 'complete')\n"
                           "    if done: break\n"
                           "    time.sleep(0.001)\n"
                           "assert json.load(open(path))['state'] == 'complete'\n";
  // The fork comes before the test starts its own threads, and the child does nothing but exec.
  pid_t reader = fork();
  if (reader == 0) {
    execlp("python3", "python3", script.c_str(), (dir / "metadata.json").c_str(),
           (dir / "stop").c_str(), nullptr);
    // Reached if python3 could not be started. The status 127 then fails the exit check below, and
    // _exit skips the cleanup handlers inherited from the parent.
    _exit(127);
  }
  std::vector<std::thread> threads;
  // Four threads make 100 rounds of two updates each, 800 in all, with the session list changing
  // between 0 and 4 entries so that the document grows and shrinks.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        update(writer, focus("r" + std::to_string(t)), "r" + std::to_string(t));
        update(writer,
               std::vector<Metadata::RecordingSession>(static_cast<std::size_t>(i % 5),
                                                       Metadata::RecordingSession::make(i, 1.0)));
      }
    });
  }
  // All updates must be done before the final write, and the final write before the stop file, or
  // the reader could end on a partial document.
  for (auto& thread : threads) thread.join();
  writer.writeFinalMetadata({}, {focus("r3"), focus("r0")});
  std::ofstream(dir / "stop") << "stop";
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ids(document(dir)), (std::vector<std::string>{"r3", "r0"}));
}

TEST(MetadataUpdaterTest, HandsOnTheRecordsInIndexOrder) {
  MetadataUpdater<std::string> updater;
  std::vector<std::vector<std::string>> calls;
  updater.setUpdateMetadataHandler([&](const std::vector<std::string>& s) { calls.push_back(s); });
  // Index 1 arrives before index 0. Once both are there the handler gets them by index, and a
  // second record for index 0 replaces the first instead of adding one.
  updater.updateSession("one", 1);
  updater.updateSession("zero", 0);
  updater.updateSession("zero again", 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"zero", "one"}));
  EXPECT_EQ(calls[2], (std::vector<std::string>{"zero again", "one"}));
}

}  // namespace
}  // namespace strovel
