#include <platform/files/StandardDescriptors.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the ones below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    return;
  }
}

}  // namespace platform::files
