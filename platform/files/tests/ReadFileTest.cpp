// Reading a whole file with a size cap: the cap holds whether the size is known up front, lies
// (files of /proc report 0, of /sys a page) or is far beyond memory (a sparse file); and the
// small files of the kernel and the environment, which must never hold their reader.
#include "platform/files/ReadFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"
#include "test_support/FifoGuard.h"
#include "test_support/TempDir.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

TEST(ReadAll, HoldsTheCap) {
  test_support::TempDir dir("files-read");
  const struct {
    size_t size;
    size_t cap;
    bool fits;
  } cases[] = {{0, 0, true},           {0, 100, true},         {99, 100, true},
               {100, 100, true},       {101, 100, false},      {200000, 199999, false},
               {200000, 200000, true}, {70000, SIZE_MAX, true}};
  for (const auto& c : cases) {
    const auto path = dir / "f";
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 % 251);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    try {
      EXPECT_EQ(readAll(openRegularFile(path), c.cap), bytes) << c.size << " of " << c.cap;
      EXPECT_TRUE(c.fits) << c.size << " of " << c.cap << " was read";
    } catch (const FileError& e) {
      EXPECT_FALSE(c.fits) << c.size << " of " << c.cap << ": " << e.what();
      EXPECT_EQ(e.kind(), FileError::Kind::tooLarge);
    }
  }
}

TEST(ReadAll, RefusesFilesBeyondTheCapWhateverTheirStatedSize) {
  test_support::TempDir dir("files-read");
  // A sparse terabyte: refused from its size, without reading.
  {
    FileDescriptor sparse(::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(sparse.isOpen());
    ASSERT_EQ(::ftruncate(sparse.get(), off_t(1) << 40), 0);
  }
  try {
    readAll(openRegularFile(dir / "sparse"), 64 << 20);
    FAIL() << "a terabyte was read";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::tooLarge);
    EXPECT_STREQ(e.what(), "the file holds more than 64 MiB, the most this reader takes");
  }
  // Files of /proc state a size of 0 and hold more: refused from what the reads give.
  try {
    readAll(openRegularFile("/proc/self/status"), 100);
    FAIL() << "the cap was not held";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::tooLarge);
    EXPECT_STREQ(e.what(), "the file holds more than 100 bytes, the most this reader takes");
  }
  EXPECT_NE(readAll(openRegularFile("/proc/self/status"), 1 << 20).find("Pid:"), std::string::npos);
}

TEST(ReadSmallFile, ReadsWhatTheReadsGiveAndRefusesAllButRegularFilesAtOnce) {
  test_support::TempDir dir("files-small");
  std::ofstream(dir / "value") << "enabled\n";
  EXPECT_EQ(readSmallFile(dir / "value", 8), "enabled\n");
  EXPECT_EQ(readSmallFile("/proc/self/comm", 64).back(), '\n');  // states a size of 0
  // sysfs states a page for every value: the size stated is no reason to refuse.
  const fs::path sysfsValue = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (fs::exists(sysfsValue)) EXPECT_FALSE(readSmallFile(sysfsValue, 512).empty());

  test_support::makeFifo(dir / "fifo");
  fs::create_directory(dir / "folder");
  const struct {
    fs::path path;
    FileError::Kind kind;
    const char* what;
  } refusals[] = {
      {dir / "fifo", FileError::Kind::notRegularFile, "it is a FIFO, not a regular file"},
      {"/dev/null", FileError::Kind::notRegularFile,
       "it is a character device, not a regular file"},
      {dir / "folder", FileError::Kind::system, "Is a directory"},
      {dir / "missing", FileError::Kind::system, "No such file or directory"},
      {dir / "value", FileError::Kind::tooLarge,
       "the file holds more than 7 bytes, the most this reader takes"},
  };
  test_support::FifoGuard guard(dir / "fifo");
  for (const auto& refusal : refusals) {
    try {
      readSmallFile(refusal.path, refusal.path == dir / "value" ? 7 : 64);
      ADD_FAILURE() << refusal.path << " was read";
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), refusal.kind) << refusal.path;
      EXPECT_STREQ(e.what(), refusal.what) << refusal.path;
    }
  }
  EXPECT_FALSE(guard.dismiss()) << "the FIFO held the reader";
}

}  // namespace
}  // namespace platform::files
