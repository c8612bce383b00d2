/*
 * Takes or drops a one-byte open-file-description lock through fcntl, trying again when a signal
 * interrupts the call.
 */
#include "FileLock.h"

#include <fcntl.h>

#include <cerrno>

#include <platform/surface/SurfaceError.h>

namespace platform::surface::detail {

bool lockByte(int fd, long byte, LockKind kind, bool wait) {
  // Zeroed because the F_OFD commands require l_pid to be 0 and otherwise fail with EINVAL.
  struct flock lock = {};
  lock.l_type = kind == LockKind::kShared      ? F_RDLCK
                : kind == LockKind::kExclusive ? F_WRLCK
                                               : F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
    throw SurfaceError::system("Locking a surface", errno);
  }
}

}  // namespace platform::surface::detail
