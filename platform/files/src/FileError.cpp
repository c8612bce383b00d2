/*
 * Builds each kind of FileError through a named factory that pairs the kind with its errno-style
 * code and composes the text for what().
 */
#include "platform/files/FileError.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform::files {
namespace {

// The macros look at the file type bits of st_mode only, so permission bits may be left in.
const char* typeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

// 64 MiB rather than 67108864 bytes where the size is a whole number of MiB.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // The lower bound keeps 0, which also divides evenly, from reading "0 MiB"; 1572864, one and a
  // half MiB, stays in bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

FileError FileError::system(int err) {
  return FileError(Kind::system, err, std::generic_category().message(err));
}

FileError FileError::system(int err, const std::string& description) {
  return FileError(Kind::system, err, description);
}

FileError FileError::outsideFolder() {
  return FileError(Kind::outsideFolder, EXDEV, "the path leads outside its folder");
}

FileError FileError::notRegularFile(mode_t mode) {
  return FileError(Kind::notRegularFile, EINVAL,
                   std::string("it is ") + typeName(mode) + ", not a regular file");
}

FileError FileError::tooLarge(std::uint64_t maxBytes) {
  return FileError(
      Kind::tooLarge, EFBIG,
      "the file holds more than " + sizeText(maxBytes) + ", the most this reader takes");
}

}  // namespace platform::files
