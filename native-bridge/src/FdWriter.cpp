/*
 * Loops over write() until the whole buffer is out; an empty buffer succeeds without a system
 * call.
 */
#include "FdWriter.h"

#include <cerrno>

#include <unistd.h>

namespace native_bridge {

bool writeAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, the next round starts at the first unsent byte.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace native_bridge
