// FileHandle: an open file descriptor for writing, with its position; shared by the copies of
// the writers built on it.
#pragma once

#include <cstdint>
#include <string_view>

namespace strovel {

// Every failure throws std::system_error with the errno and what was being done.
// Threads: one user at a time (the writers that own one call it from one serial queue).
class FileHandle {
 public:
  // Takes ownership of `fd`.
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

  // Writes all of `data` at the current position, which then moves past it.
  void write(std::string_view data);
  std::uint64_t offset() const;
  // Sets the file's length to `offset` and moves the position there.
  void truncate(std::uint64_t offset);
  // Forces written data to disk.
  void synchronize();
  void close();

 private:
  int fd_;
};

}  // namespace strovel
