#include "halvard/gif_encoding/PartialFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include "halvard/gif_encoding/GifEncodingError.h"

namespace halvard::gif_encoding {

namespace {

constexpr int kRandomLetters = 12;
constexpr int kAttempts = 16;

// False when the system has no randomness to give.
bool randomSuffix(std::string& out) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<size_t>(n);
  }
  out.assign(kRandomLetters + 1, '-');
  for (int i = 0; i < kRandomLetters; ++i)
    out[i + 1] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  return true;
}

}  // namespace

PartialFile PartialFile::create(const std::string& outputPath) {
  const std::string stem = outputPath + ".partial";
  platform::media::removeFile(stem);
  std::string suffix;
  for (int attempt = 0; attempt < kAttempts && randomSuffix(suffix); ++attempt) {
    std::string path = stem + suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return PartialFile(std::move(path), fd);
    if (errno != EEXIST) break;
  }
  throw GifEncodingError::cannotWrite(stem);
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      moved_(std::exchange(other.moved_, true)) {}

PartialFile::~PartialFile() {
  close();
  if (!moved_) platform::media::removeFile(path_);
}

void PartialFile::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void PartialFile::finish() {
  if (::fsync(fd_) != 0) throw platform::media::PlatformError::posix(errno, path_);
  // The descriptor is gone whatever close says; it is never closed a second time.
  if (::close(std::exchange(fd_, -1)) != 0) {
    throw platform::media::PlatformError::posix(errno, path_);
  }
}

void PartialFile::moveIntoPlace(const std::string& outputPath) {
  if (::rename(path_.c_str(), outputPath.c_str()) != 0) {
    throw GifEncodingError::cannotWrite(outputPath);
  }
  moved_ = true;
}

}  // namespace halvard::gif_encoding
