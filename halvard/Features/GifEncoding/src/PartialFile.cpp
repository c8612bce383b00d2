#include "halvard/gif_encoding/PartialFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include "halvard/gif_encoding/GifEncodingError.h"

namespace halvard::gif_encoding {

namespace {

constexpr int kAttempts = 16;

}  // namespace

PartialFile PartialFile::create(const std::string& outputPath) {
  const std::string stem = outputPath + ".partial";
  platform::media::removeFile(stem);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path;
    try {
      path = stem + "-" + platform::media::randomFileLetters();
    } catch (const platform::media::PlatformError&) {
      break;  // no randomness to name it with
    }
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
