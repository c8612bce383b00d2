// CacheFiles: the file steps of the matte cache's files: a temporary name beside a file, its
// exclusive creation, forcing it to disk and moving it into place in one step. Internal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <platform/files/FileDescriptor.h>

namespace halvard::person_matte::detail {

// A fresh UUID in its upper-case text form (libuuid).
std::string upperCaseUuid();

// The folder of `destination` plus ".writing-", a fresh UUID, "-" and the file's name.
std::filesystem::path writingPathBeside(const std::filesystem::path& destination);

// Creates `path` for writing, mode 0666 less the umask, with O_CREAT | O_EXCL | O_NOFOLLOW:
// an existing file or link there is never opened. Throws PlatformError ("posix").
platform::files::FileDescriptor createExclusively(const std::filesystem::path& path);

// Writes all of `bytes` at the descriptor's position. Throws PlatformError ("posix").
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);

// fsync(2). Throws PlatformError ("posix").
void syncToDisk(int fd, const std::filesystem::path& path);

// rename(2): replaces a file at `destination` in one step. Throws PlatformError ("posix").
void moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& destination);

// `contents` into a new file beside `destination`, forced to disk and moved over it in one
// step; the temporary file is removed on failure. Throws PlatformError ("posix").
void writeFileAtomically(const std::filesystem::path& destination, std::string_view contents);

// Removes the temporary file it names when dropped, unless released.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFileGuard();
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace halvard::person_matte::detail
