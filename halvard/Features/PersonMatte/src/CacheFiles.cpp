/*
 * Writes a cache file under a temporary name in the same folder and renames it into place, so a
 * reader finds either the old file or the whole new one. The order is create, write, sync, close,
 * rename, with a guard that unlinks the temporary name if a step throws.
 */
#include "CacheFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>

#include <platform/media/PlatformError.h>

namespace halvard::person_matte::detail {

namespace fs = std::filesystem;
using platform::media::PlatformError;

std::string upperCaseUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of UUID text and the terminating zero.
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

fs::path writingPathBeside(const fs::path& destination) {
  return destination.parent_path() /
         (".writing-" + upperCaseUuid() + "-" + destination.filename().string());
}

platform::files::FileDescriptor createExclusively(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw PlatformError::posix(errno, path.string());
  return platform::files::FileDescriptor(fd);
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::posix(errno, path.string());
    }
    // write may take fewer bytes than asked, so the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
}

void syncToDisk(int fd, const fs::path& path) {
  if (::fsync(fd) != 0) throw PlatformError::posix(errno, path.string());
}

void moveIntoPlace(const fs::path& from, const fs::path& destination) {
  if (::rename(from.c_str(), destination.c_str()) != 0) {
    throw PlatformError::posix(errno, destination.string());
  }
}

void writeFileAtomically(const fs::path& destination, std::string_view contents) {
  const fs::path temporary = writingPathBeside(destination);
  platform::files::FileDescriptor file = createExclusively(temporary);
  // Armed only after the exclusive creation succeeded, so a name that was already taken is not
  // unlinked.
  TemporaryFileGuard guard(temporary);
  writeAll(file.get(), contents, temporary);
  syncToDisk(file.get(), temporary);
  file.reset();
  moveIntoPlace(temporary, destination);
  // After the rename the temporary name is gone; releasing sooner would leave the file behind when
  // the rename fails.
  guard.release();
}

TemporaryFileGuard::~TemporaryFileGuard() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace halvard::person_matte::detail
