// FileDescriptor: an open file descriptor that closes itself when dropped.
#pragma once

namespace platform::files {

// Move-only. Errors of the closing are ignored.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  // -1 when none is held.
  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who then closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace platform::files
