#include "platform/media/ExportFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/media/PlatformError.h"

namespace platform::media {

namespace {

constexpr int kRandomLetters = 12;
constexpr int kAttempts = 16;

std::string randomLetters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::posix(errno, "getrandom");
    }
    got += static_cast<size_t>(n);
  }
  std::string text;
  for (unsigned char b : bytes) text.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return text;
}

}  // namespace

std::string fixedTemporaryPathBeside(const std::string& targetPath, const std::string& infix,
                                     const std::string& suffix) {
  const std::filesystem::path target(targetPath);
  const std::string name = "." + target.stem().string() + infix + suffix;
  return (target.parent_path() / name).string();
}

std::string createTemporaryFileBeside(const std::string& targetPath, const std::string& infix,
                                      const std::string& suffix) {
  int lastError = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = fixedTemporaryPathBeside(targetPath, infix + "-" + randomLetters(), suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  throw PlatformError::posix(lastError, fixedTemporaryPathBeside(targetPath, infix, suffix));
}

void removeFile(const std::string& path) noexcept {
  if (path.empty()) return;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  ::unlink(path.c_str());
}

void moveIntoPlace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw PlatformError::posix(errno, to);
}

std::int64_t fileSizeOrZero(const std::string& path) noexcept {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace platform::media
