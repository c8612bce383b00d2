#include <strovel/compat/CompatWrite.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace strovel::compat {

void compatWrite(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace strovel::compat
