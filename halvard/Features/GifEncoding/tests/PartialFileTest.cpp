// The partial file of a GIF export: no name while written, the stale names, one close, clean-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include "halvard/gif_encoding/GifEncodingError.h"
#include "halvard/gif_encoding/PartialFile.h"

namespace halvard::gif_encoding {
namespace {

namespace fs = std::filesystem;

class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "partial-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = (dir_ / "clip.gif").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  static std::string readText(const fs::path& path) { return test_support::readFile(path); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
  std::string out_;
};

TEST_F(PartialFileTest, TheStaleFixedNameGoes_AFolderStays_NothingIsNamedWhileWritten) {
  writeText(out_ + ".partial", "left by an earlier run");
  PartialFile first = PartialFile::create(out_);
  EXPECT_FALSE(fs::exists(out_ + ".partial"));
  fs::create_directory(out_ + ".partial");
  PartialFile second = PartialFile::create(out_);
  EXPECT_TRUE(fs::is_directory(out_ + ".partial"));
  ASSERT_EQ(::write(first.fd(), "GIF89a", 6), 6);
  ASSERT_EQ(::write(second.fd(), "GIF87a", 6), 6);
  // Unnamed where the folder allows it; elsewhere each has a name of its own.
  std::set<std::string> names{out_ + ".partial"};
  for (const PartialFile* file : {&first, &second}) {
    if (!file->path().empty()) names.insert(file->path());
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir_)) listed.insert(entry.path().string());
  EXPECT_EQ(listed, names);
  EXPECT_NE(first.fd(), second.fd());
}

// A named file whose process is gone (killed part way on a file system without unnamed files)
// is removed by the next export of that output; a living process's file stays.
TEST_F(PartialFileTest, TheNextExportRemovesANamedFileOfAProcessThatIsGone) {
  const std::string gone = (dir_ / ".clip.partial-999999999-abcdefghij12.gif").string();
  const std::string alive =
      (dir_ / (".clip.partial-" + std::to_string(::getpid()) + "-abcdefghij12.gif")).string();
  writeText(gone, "killed part way");
  writeText(alive, "still at work");
  { PartialFile file = PartialFile::create(out_); }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(alive));
}

TEST_F(PartialFileTest, FinishedAndMovedIntoPlace_ReplacesTheOutputInOneStep) {
  writeText(out_, "the export before");
  PartialFile file = PartialFile::create(out_);
  ASSERT_EQ(::write(file.fd(), "GIF89a", 6), 6);
  EXPECT_EQ(readText(out_), "the export before");
  file.finish();
  file.moveIntoPlace(out_);
  EXPECT_EQ(readText(out_), "GIF89a");
  EXPECT_EQ(entries(), 1u);
}

// A descriptor closed twice can close a file another thread has just opened under its number.
TEST_F(PartialFileTest, TheDescriptorIsClosedOnce) {
  int number = -1;
  {
    std::optional<PartialFile> kept;
    {
      PartialFile file = PartialFile::create(out_);
      number = file.fd();
      file.finish();
      kept.emplace(std::move(file));
    }  // the moved-from file goes: it must not close the descriptor it gave away
    EXPECT_NE(::fcntl(number, F_GETFD), -1);
    EXPECT_EQ(kept->fd(), number);
  }  // destroyed unmoved: closes its file once and removes it
  const int reused = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(reused, number) << "the lowest free number is handed out again";
  EXPECT_NE(::fcntl(reused, F_GETFD), -1);
  ::close(reused);
  EXPECT_EQ(entries(), 0u);
}

TEST_F(PartialFileTest, FailuresSayWhichPathCannotBeWritten_AndLeaveNothingBehind) {
  try {
    PartialFile::create((dir_ / "missing" / "clip.gif").string());
    ADD_FAILURE() << "created in a missing folder";
  } catch (const GifEncodingError& error) {
    EXPECT_EQ(error.message(),
              "Cannot write " + (dir_ / "missing" / "clip.gif").string() + ".partial");
  }
  fs::create_directory(out_);  // a folder at the output path: the rename fails
  {
    PartialFile file = PartialFile::create(out_);
    file.finish();
    try {
      file.moveIntoPlace(out_);
      ADD_FAILURE() << "moved over a folder";
    } catch (const GifEncodingError& error) {
      EXPECT_EQ(error.message(), "Cannot write " + out_);
    }
  }
  EXPECT_TRUE(fs::is_directory(out_));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace halvard::gif_encoding
