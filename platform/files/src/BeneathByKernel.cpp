#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "Beneath.h"
#include "platform/files/FileError.h"

namespace platform::files::detail {

FileDescriptor openBeneathByKernel(int folderFd, const std::filesystem::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere in the tree raced the lookup; the kernel asks for a retry.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    const int err = errno;
    if (err == EINTR || (err == EAGAIN && attempt < 16)) continue;
    if (err == EXDEV) throw FileError::outsideFolder();
    throw FileError::system(err);
  }
}

}  // namespace platform::files::detail
