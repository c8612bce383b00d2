#include <strovel/Utilities/Logging/BufferringFileHandleOutputStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <platform/concurrency/SerialQueue.h>

namespace strovel {
namespace {

// Where the next write to `fd` lands when it is a regular file, else -1.
off_t fileEnd(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) return status.st_size;
  return ::lseek(fd, 0, SEEK_CUR);
}

// Writes all of `data`, or, on a file, nothing: a write that stops half-way (a full disk) is
// cut back off, so that no line is ever left cut in the middle. False with errno set on
// failure.
bool writeAll(int fd, std::string_view data) {
  const off_t start = fileEnd(fd);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (start >= 0 && ::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
      errno = error;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Forces `fd` to disk. Pipes, terminals and other descriptors without a disk behind them
// refuse fsync with EINVAL: for them there is nothing to force.
bool forceToDisk(int fd) {
  if (::fsync(fd) == 0) return true;
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

}  // namespace

BufferringFileHandleOutputStream::BufferringFileHandleOutputStream()
    : queue_(std::make_unique<platform::concurrency::SerialQueue>("FileHandleLogging")) {}

BufferringFileHandleOutputStream::~BufferringFileHandleOutputStream() {
  queue_.reset();  // runs what is queued first
  if (fd_ >= 0) ::close(fd_);
}

void BufferringFileHandleOutputStream::write(std::string_view text) {
  queue_->async([this, line = std::string(text)] {
    if (fd_ >= 0) {
      // A failed line is lost; later lines are still written.
      if (writeAll(fd_, line)) forceToDisk(fd_);
    } else {
      buffer_ += line;
    }
  });
}

bool BufferringFileHandleOutputStream::isBuffering() {
  return queue_->sync([this] { return fd_ < 0; });
}

void BufferringFileHandleOutputStream::redirectOutput(int fd) {
  queue_->sync([this, fd] {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw std::system_error(errno, std::generic_category(), "dup log file");
    if (!writeAll(own, buffer_) || !forceToDisk(own)) {
      int error = errno;
      ::close(own);
      throw std::system_error(error, std::generic_category(), "write log file");
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = own;
    buffer_.clear();
    buffer_.shrink_to_fit();
  });
}

void BufferringFileHandleOutputStream::flush() {
  queue_->sync([] {});
}

}  // namespace strovel
