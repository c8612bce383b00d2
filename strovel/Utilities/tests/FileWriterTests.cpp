#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <platform/json/Parser.h>
#include <platform/log/Logger.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/AtomicFileWriter.h>
#include <strovel/Utilities/MetadataWriter.h>
#include <strovel/Utilities/StreamingJSONWriter.h>
#include <test_support/SmallDisk.h>

#include "TestSupport.h"

namespace strovel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

platform::log::Logger quietLogger() {
  auto logger = App::makeCommandLogger(platform::log::LogLevel::critical);
  return logger;
}

// A python3 child that re-reads `target` every 2 ms and parses it until `stopFile` exists;
// it exits with 0 only when every read it made parsed and `check` held for the data.
class ConcurrentReader {
 public:
  ConcurrentReader(const fs::path& target, const fs::path& stopFile, const std::string& check)
      : stopFile_(stopFile) {
    script_ = stopFile.parent_path() / "reader.py";
    std::ofstream(script_) << "import json, os, sys, time\n"
                              "target, stop = sys.argv[1], sys.argv[2]\n"
                              "reads = 0\n"
                              "while True:\n"
                              "    done = os.path.exists(stop)\n"
                              "    try:\n"
                              "        text = open(target).read()\n"
                              "    except FileNotFoundError:\n"
                              "        text = None\n"
                              "    if text is not None:\n"
                              "        d = json.loads(text)\n"
                              "        assert "
                           << check
                           << ", text[:200]\n"
                              "        reads += 1\n"
                              "    if done: break\n"
                              "    time.sleep(0.002)\n"
                              "print(reads)\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", script_.c_str(), target.c_str(), stopFile.c_str(), nullptr);
      _exit(127);
    }
  }
  // Stops the reader; true when every snapshot parsed.
  bool finish() {
    std::ofstream(stopFile_) << "stop";
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  fs::path stopFile_, script_;
  pid_t pid_;
};

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that is not empty in place of `target`: a rename over it fails.
void putFolderInPlaceOf(const fs::path& target) {
  fs::remove(target);
  fs::create_directory(target);
  std::ofstream(target / "inside") << "x";
}

TEST(AtomicFileWriterTest, FileNames) {
  struct Case {
    const char* target;
    const char* hot;
    const char* intermediate;
    const char* backup;
  } cases[] = {{"/d/cursors.json", "/d/cursors.json~", "/d/cursors.tmp", "cursors.json.bak"},
               {"/d/name", "/d/name.~", "/d/name.tmp", "name.bak"},
               {"/d/a.b.json", "/d/a.b.json~", "/d/a.b.tmp", "a.b.json.bak"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AtomicFileWriter::hotFileFor(c.target), c.hot);
    EXPECT_EQ(AtomicFileWriter::intermediateFileFor(c.target), c.intermediate);
  }
  TempDir dir;
  AtomicFileWriter writer(dir / "a.b.json");
  EXPECT_EQ(writer.backupFileName(), "a.b.json.bak");
}

TEST(AtomicFileWriterTest, RefusesExistingFilesInOrderAndTouchesNothing) {
  TempDir dir;
  fs::path target = dir / "x.json";
  std::ofstream(dir / "x.tmp") << "tmp";
  std::ofstream(target) << "target";
  try {
    AtomicFileWriter writer(target);
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "File already exists at " + (dir / "x.tmp").string());
    EXPECT_EQ(e.type(), StrovelError::ErrorType::internalError);
  }
  std::ofstream(dir / "x.json~") << "hot";
  try {
    AtomicFileWriter writer(target);
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "File already exists at " + (dir / "x.json~").string());
  }
  EXPECT_EQ(readFile(target), "target");
  EXPECT_EQ(readFile(dir / "x.json~"), "hot");
}

TEST(AtomicFileWriterTest, PublishTruncateAndClose) {
  TempDir dir;
  fs::path target = dir / "f.json";
  AtomicFileWriter writer(target);
  EXPECT_TRUE(fs::exists(writer.hotFile()));
  EXPECT_FALSE(fs::exists(target));
  writer.fileHandle().write("hello world");
  writer.synchronize();
  EXPECT_EQ(readFile(target), "hello world");
  writer.truncate(5);
  writer.fileHandle().write("!!");
  EXPECT_EQ(fs::file_size(writer.hotFile()), 7u);
  AtomicFileWriter copy = writer;  // shares the handle
  copy.synchronize();
  EXPECT_EQ(readFile(target), "hello!!");
  writer.close();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(AtomicFileWriterTest, AFailedPublishDoesNotStopLaterOnesButAForeignCopyIsLeftAlone) {
  TempDir dir;
  fs::path target = dir / "f.json";
  AtomicFileWriter writer(target);
  writer.fileHandle().write("v1");
  writer.synchronize();
  // The replace fails: a non-empty folder stands where the target was.
  putFolderInPlaceOf(target);
  writer.fileHandle().write("v2");
  EXPECT_THROW(writer.synchronize(), std::system_error);
  fs::remove_all(target);
  writer.synchronize();
  EXPECT_EQ(readFile(target), "v1v2");
  EXPECT_FALSE(fs::exists(writer.intermediateFile()));

  // An intermediate file the writer did not make: publishing fails and the file stays.
  std::ofstream(writer.intermediateFile()) << "foreign";
  writer.fileHandle().write("v3");
  EXPECT_THROW(writer.synchronize(), std::system_error);
  EXPECT_EQ(readFile(writer.intermediateFile()), "foreign");
  EXPECT_EQ(readFile(target), "v1v2");
}

// A full disk has no room for the copy a publish makes: the commits fail and keep the last
// array published, and close() still puts every item in place, with nothing left beside.
TEST(StreamingJSONWriterTest, OnAFullDiskTheCloseStillPublishesEveryItem) {
  TempDir dir;
  test_support::SmallDisk disk(dir / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  fs::path target = disk.path() / "moves.json";
  StreamingJSONWriter writer(target, 60, quietLogger());
  writer.writeEncoded("1");
  writer.commit();
  writer.writeEncoded("2");
  disk.fill();
  EXPECT_THROW(writer.commit(), std::system_error);
  EXPECT_EQ(readFile(target), "[\n1\n]");
  writer.writeEncoded("3");
  writer.close();
  EXPECT_EQ(readFile(target), "[\n1,\n2,\n3\n]");
  EXPECT_EQ(namesIn(disk.path()), (std::vector<std::string>{"filler", "moves.json"}));
}

// A close that cannot put the file in place removes the hot file: no temporary stays.
TEST(AtomicFileWriterTest, AFailedCloseLeavesNoHotFile) {
  TempDir dir;
  fs::path target = dir / "f.json";
  AtomicFileWriter writer(target);
  writer.fileHandle().write("v1");
  writer.synchronize();
  putFolderInPlaceOf(target);
  writer.fileHandle().write("v2");
  EXPECT_THROW(writer.close(), std::system_error);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.json"});
  EXPECT_EQ(readFile(target / "inside"), "x");
}

// A writer let go without close() (a recorder that gave up after a failure) keeps what it
// published, and leaves no temporary.
TEST(AtomicFileWriterTest, AWriterLetGoWithoutCloseLeavesItsLastPublishedVersion) {
  TempDir dir;
  fs::path target = dir / "f.json";
  {
    AtomicFileWriter writer(target);
    writer.fileHandle().write("v1");
    writer.synchronize();
    AtomicFileWriter copy = writer;
    copy.fileHandle().write("v2");
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.json"});
  EXPECT_EQ(readFile(target), "v1");
}

TEST(StreamingJSONWriterTest, EmptyAndItemsWithSortedKeys) {
  TempDir dir;
  {
    StreamingJSONWriter writer(dir / "empty.json", 0.5, quietLogger());
    EXPECT_EQ(readFile(dir / "empty.json"), "[\n\n]");
    writer.close();
  }
  EXPECT_EQ(readFile(dir / "empty.json"), "[\n\n]");

  StreamingJSONWriter writer(dir / "items.json", 60, quietLogger());
  writer.write(std::map<std::string, int>{{"y", 2}, {"x", 1}});
  EXPECT_EQ(readFile(dir / "items.json~"), "[\n{\"x\":1,\"y\":2}\n]");
  EXPECT_EQ(readFile(dir / "items.json"), "[\n\n]");  // not published before a commit
  // An item that cannot be encoded leaves the file alone; the next one is separated correctly.
  EXPECT_THROW(writer.write(std::vector<double>{std::nan("")}), platform::json::Error);
  writer.write(std::string("a/b"));
  writer.commit();
  EXPECT_EQ(readFile(dir / "items.json"), "[\n{\"x\":1,\"y\":2},\n\"a\\/b\"\n]");
  writer.close();
  EXPECT_FALSE(fs::exists(dir / "items.json~"));
  EXPECT_THROW(StreamingJSONWriter(dir / "items.json", 0.5, quietLogger()), StrovelError);
}

TEST(StreamingJSONWriterTest, AFailedFooterTakesTheItemBackOut) {
  TempDir dir;
  fs::path target = dir / "f.json";
  StreamingJSONWriter writer(target, 60, quietLogger());
  // Files may grow to exactly "[\n" + item: the footer after it fails with EFBIG.
  const std::string item = "\"0123456789\"";
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = 2 + item.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_THROW(writer.writeEncoded(item), std::system_error);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(readFile(dir / "f.json~"), "[\n\n]");
  writer.writeEncoded("1");
  writer.close();
  EXPECT_EQ(readFile(target), "[\n1\n]");
}

TEST(StreamingJSONWriterTest, EverySnapshotParsesWhileAnotherProcessReads) {
  TempDir dir;
  fs::path target = dir / "moves.json";
  StreamingJSONWriter writer(target, 0.005, quietLogger());
  ConcurrentReader reader(target, dir / "stop", "isinstance(d, list)");
  for (int i = 0; i < 100000; ++i) {
    writer.write(std::map<std::string, double>{{"x", i * 0.5}, {"y", -i}, {"t", i / 120.0}});
  }
  writer.close();
  EXPECT_TRUE(reader.finish());
  auto items = platform::json::parse(readFile(target));
  ASSERT_EQ(items.asArray().size(), 100000u);
  EXPECT_EQ(items.asArray()[99999].find("y")->asDouble(), -99999);
}

}  // namespace
}  // namespace strovel
