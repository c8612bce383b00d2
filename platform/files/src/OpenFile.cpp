#include "platform/files/OpenFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Beneath.h"
#include "platform/files/FileError.h"

namespace platform::files {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::atomic<BeneathResolution> resolution{BeneathResolution::automatic};

// Refuses what is not a regular file, then makes reads blocking again (they never wait on a
// regular file; the flag only kept the open itself from waiting).
FileDescriptor regularOnly(FileDescriptor file) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw FileError::system(errno);
  if (S_ISDIR(st.st_mode)) throw FileError::system(EISDIR);
  if (!S_ISREG(st.st_mode)) throw FileError::notRegularFile(st.st_mode);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw FileError::system(errno);
  }
  return file;
}

bool probeKernel() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return true;
  }
  // ENOSYS: an older kernel; EPERM: a system-call filter that does not know openat2. Anything
  // else (the working directory gone, say) says nothing against openat2 itself.
  return errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG;
}

}  // namespace

FileDescriptor openRegularFile(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), kReadFlags));
  if (!file.isOpen()) throw FileError::system(errno);
  return regularOnly(std::move(file));
}

FileDescriptor openFolder(const std::filesystem::path& path) {
  FileDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) throw FileError::system(errno);
  return folder;
}

FileDescriptor openRegularFileBeneath(int folderFd, const std::filesystem::path& relative) {
  BeneathResolution how = resolution.load();
  if (how == BeneathResolution::automatic) {
    how = kernelResolvesBeneath() ? BeneathResolution::kernel : BeneathResolution::walk;
  }
  return regularOnly(how == BeneathResolution::kernel
                         ? detail::openBeneathByKernel(folderFd, relative, kReadFlags)
                         : detail::openBeneathByWalk(folderFd, relative, kReadFlags));
}

BeneathResolution setBeneathResolution(BeneathResolution next) { return resolution.exchange(next); }

bool kernelResolvesBeneath() {
  static const bool available = probeKernel();
  return available;
}

}  // namespace platform::files
