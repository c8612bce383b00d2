// The partial file of a GIF export: unique names, the stale fixed name, one close, clean-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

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
  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
  std::string out_;
};

TEST_F(PartialFileTest, NamesAreUniqueBesideTheOutput_TheStaleFixedNameGoes_AFolderStays) {
  writeText(out_ + ".partial", "left by an earlier run");
  PartialFile first = PartialFile::create(out_);
  EXPECT_FALSE(fs::exists(out_ + ".partial"));
  fs::create_directory(out_ + ".partial");
  PartialFile second = PartialFile::create(out_);
  EXPECT_TRUE(fs::is_directory(out_ + ".partial"));
  for (const PartialFile* file : {&first, &second}) {
    EXPECT_EQ(file->path().rfind(out_ + ".partial-", 0), 0u) << file->path();
    EXPECT_EQ(file->path().size(), out_.size() + std::string(".partial-").size() + 12);
    struct stat info;
    ASSERT_EQ(::lstat(file->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
  }
  EXPECT_NE(first.path(), second.path());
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
  int reused = -1;
  {
    PartialFile file = PartialFile::create(out_);
    const int number = file.fd();
    file.finish();
    reused = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(reused, number) << "the lowest free number is handed out again";
  }  // destroyed unmoved: removes its file, must not close `reused`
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
