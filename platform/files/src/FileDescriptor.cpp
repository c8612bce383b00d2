#include "platform/files/FileDescriptor.h"

#include <unistd.h>

namespace platform::files {

// Closes the descriptor held so far before taking over the other's; the self check keeps it from
// closing its own.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform::files
