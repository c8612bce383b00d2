/*
 * Makes, writes and verifies the kernel library file, all from the one string that text() builds.
 * A file loads when its bytes equal that string, so a change to the array layer's kernel names or
 * their order makes files written earlier fail to load.
 */
#include "vocalith_service/KernelLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <platform/arrays/CustomKernel.h>
#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>

namespace vocalith_service {

std::string KernelLibrary::text() {
  std::string t = std::string(kHeader) + "\n";
  for (const std::string& name : platform::arrays::CustomKernel::libraryKernels()) t += name + "\n";
  return t;
}

void KernelLibrary::write(const std::string& path) {
  const std::string temporary = path + ".part";
  // O_EXCL refuses a ".part" entry that already exists, a link included, so a leftover one makes
  // the write fail until it is removed.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), temporary);
  const std::string t = text();
  const bool written = ::write(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size());
  // Saved at once, because close() may overwrite errno.
  const int err = errno;
  // The rename comes last, so `path` never shows a partly written file.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = written ? errno : err;
    ::unlink(temporary.c_str());
    throw std::system_error(e, std::generic_category(), path);
  }
}

void KernelLibrary::load(const std::string& path) {
  // Opened so that the open never waits: a FIFO or a device in its place is refused.
  platform::files::FileDescriptor file;
  try {
    file = platform::files::openRegularFile(path);
  } catch (const platform::files::FileError& e) {
    throw KernelLibraryError("The kernel library " + path + " cannot be opened: " + e.what());
  }
  // From here the descriptor is closed by hand on each way out.
  const int fd = file.release();
  // One byte more than the limit: a 5000-byte file is read up to byte 4097 and then fails the
  // comparison, without the rest being read.
  std::string contents(kLargestFile + 1, '\0');
  size_t got = 0;
  for (ssize_t n; got < contents.size() &&
                  (n = ::read(fd, contents.data() + got, contents.size() - got)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw KernelLibraryError("The kernel library " + path +
                               " cannot be read: " + std::strerror(err));
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  contents.resize(got);
  // The extra character is the newline, so a header that merely begins with the right words does
  // not pass. Empty contents fail here too.
  if (contents.compare(0, std::strlen(kHeader) + 1, std::string(kHeader) + "\n") != 0)
    throw KernelLibraryError("The file " + path + " is not a kernel library.");
  if (contents != text())
    throw KernelLibraryError("The kernel library " + path +
                             " does not hold the kernels this program runs.");
}

}  // namespace vocalith_service
