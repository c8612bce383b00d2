#include <strovel/Utilities/FileHandle.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace strovel {
namespace {

[[noreturn]] void throwFromErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandle::write(std::string_view data) {
  if (fd_ < 0) {
    errno = EBADF;
    throwFromErrno("write");
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFromErrno("write");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t FileHandle::offset() const {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) throwFromErrno("lseek");
  return static_cast<std::uint64_t>(position);
}

void FileHandle::truncate(std::uint64_t offset) {
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) throwFromErrno("ftruncate");
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throwFromErrno("lseek");
}

void FileHandle::synchronize() {
  if (::fsync(fd_) != 0) throwFromErrno("fsync");
}

void FileHandle::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throwFromErrno("close");
}

}  // namespace strovel
