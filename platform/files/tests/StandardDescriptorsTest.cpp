#include <platform/files/StandardDescriptors.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

std::string target(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n < 0 ? "(closed)" : std::string(buffer, static_cast<std::size_t>(n));
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// In a child: closes `closed`, calls the function and opens one more file, then closes what it
// opened again; the exit status says which expectation failed (0 when none): a closed
// descriptor not on /dev/null (10 + it), an open one changed (20 + it), the next file given a
// standard number (30), a descriptor told closed or not wrongly (40 + it), one closed again that
// was open or left open that was closed (50 + it).
int runInChild(const std::vector<int>& closed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string before[3];
    for (int fd = 0; fd <= 2; ++fd) before[fd] = target(fd);
    for (int fd : closed) ::close(fd);
    platform::files::openStandardDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
      bool wasClosed = false;
      for (int c : closed) wasClosed = wasClosed || c == fd;
      if (wasClosed && target(fd) != "/dev/null") ::_exit(10 + fd);
      if (!wasClosed && target(fd) != before[fd]) ::_exit(20 + fd);
    }
    const int next = ::open("/proc/self/cmdline", O_RDONLY);
    if (next <= 2) ::_exit(30);
    for (int fd = 0; fd <= 2; ++fd) {
      bool wasClosed = false;
      for (int c : closed) wasClosed = wasClosed || c == fd;
      if (platform::files::wasStandardDescriptorClosed(fd) != wasClosed) ::_exit(40 + fd);
    }
    platform::files::closeOpenedStandardDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
      bool wasClosed = false;
      for (int c : closed) wasClosed = wasClosed || c == fd;
      if (isOpen(fd) == wasClosed) ::_exit(50 + fd);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullToldAndClosedAgainForAnExec) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    EXPECT_EQ(runInChild(closed), 0) << "closed: " << name;
  }
}

}  // namespace
