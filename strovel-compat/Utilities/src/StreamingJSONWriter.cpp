#include <strovel/compat/StreamingJSONWriter.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/compat/CompatWrite.h>

namespace strovel::compat {

namespace {

constexpr std::string_view kHeader = "[\n";
constexpr std::string_view kFooter = "\n]";

StrovelError alreadyThere(const std::filesystem::path& target) {
  return StrovelError(StrovelError::ErrorType::internalError,
                      "File already exists at " + target.string());
}

// The process's file-mode mask, read without changing it (umask() would, for every thread at
// once); 022 when the kernel does not tell.
mode_t processUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

}  // namespace

StreamingJSONWriter::StreamingJSONWriter(const std::filesystem::path& fileUrl) : target_(fileUrl) {
  // A file that is there, or a link planted at the name, is left as it is.
  struct stat existing {};
  if (::lstat(target_.c_str(), &existing) == 0) throw alreadyThere(target_);
  std::string pattern = target_.string() + ".partial-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Unable to create file " + target_.string());
  }
  partial_ = pattern;
  // mkostemp makes the file private; the finished file gets the usual mode instead.
  ::fchmod(fd_, 0644 & ~processUmask());
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && info.st_blksize > 0) {
    blockSize_ = static_cast<std::uint64_t>(info.st_blksize);
  }
  try {
    std::lock_guard lock(mutex_);
    appendLocked(kHeader);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(partial_.c_str());
    throw;
  }
}

StreamingJSONWriter::~StreamingJSONWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamingJSONWriter::takeRoomLocked(std::uint64_t end) {
  if (!roomEnd_ || end <= *roomEnd_) return;
  // Room beyond the file's end, which its length does not show and close() does not need to
  // give back: the blocks that `end` reaches into.
  const std::uint64_t from = std::max(end_, *roomEnd_);
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(end - from)) != 0) {
    const int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
      // Room cannot be taken ahead here: the writes meet a full disk themselves.
      roomEnd_.reset();
      return;
    }
    throw std::system_error(error, std::generic_category(), "write");
  }
  roomEnd_ = (end + blockSize_ - 1) / blockSize_ * blockSize_;
}

void StreamingJSONWriter::appendLocked(std::string_view bytes) {
  // The footer's room is taken with every item, so that close() finds it.
  takeRoomLocked(end_ + bytes.size() + kFooter.size());
  try {
    compatWrite(fd_, bytes);
  } catch (...) {
    // What a failed write left is cut off again: the file ends with its last whole item. The
    // cut gives back the blocks past the one that holds that end.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
      ::lseek(fd_, static_cast<off_t>(end_), SEEK_SET);
    }
    if (roomEnd_) roomEnd_ = std::min(*roomEnd_, end_ / blockSize_ * blockSize_);
    throw;
  }
  end_ += bytes.size();
}

void StreamingJSONWriter::writeEncoded(const std::string& item) {
  std::lock_guard lock(mutex_);
  appendLocked(lineStart_ + item);
  lineStart_ = ",\n";
}

void StreamingJSONWriter::close() {
  std::lock_guard lock(mutex_);
  compatWrite(fd_, kFooter);
  if (::fsync(fd_) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
  if (::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw alreadyThere(target_);
    throw std::system_error(errno, std::generic_category(), "rename " + target_.string());
  }
}

}  // namespace strovel::compat
