#include <platform/files/StandardDescriptors.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::files {
namespace {

// Bit `fd` set: found closed by openStandardDescriptors(). Once set, a bit stays set.
std::atomic<unsigned> closedAtStart{0};
// Bit `fd` set: opened on /dev/null by openStandardDescriptors() and not closed since.
std::atomic<unsigned> openedOnNull{0};

}  // namespace

void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart |= 1u << fd;
    // The lowest free number is `fd` itself: the ones below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) {
      openedOnNull |= 1u << fd;
      continue;
    }
    if (opened >= 0) ::close(opened);
    // The others that are closed stay closed: tell them all the same.
    for (int rest = fd + 1; rest <= STDERR_FILENO; ++rest) {
      if (::fcntl(rest, F_GETFD) == -1 && errno == EBADF) closedAtStart |= 1u << rest;
    }
    return;
  }
}

bool wasStandardDescriptorClosed(int fd) {
  return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (closedAtStart.load() & (1u << fd)) != 0;
}

void closeOpenedStandardDescriptors() {
  const unsigned opened = openedOnNull.exchange(0);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if ((opened & (1u << fd)) != 0) ::close(fd);
  }
}

}  // namespace platform::files
