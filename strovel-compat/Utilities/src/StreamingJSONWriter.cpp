#include <strovel/compat/StreamingJSONWriter.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/compat/CompatWrite.h>

namespace strovel::compat {

namespace {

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
  try {
    compatWrite(fd_, "[\n");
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

void StreamingJSONWriter::writeEncoded(const std::string& item) {
  std::lock_guard lock(mutex_);
  compatWrite(fd_, lineStart_ + item);
  lineStart_ = ",\n";
}

void StreamingJSONWriter::close() {
  std::lock_guard lock(mutex_);
  compatWrite(fd_, "\n]");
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
