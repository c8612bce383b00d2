#include <strovel/Utilities/NDJSONWriter.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace strovel {

NDJSONWriter& NDJSONWriter::stdOut() {
  static NDJSONWriter* const writer = new NDJSONWriter(STDOUT_FILENO);
  return *writer;
}

void NDJSONWriter::writeLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* data = line.data();
  std::size_t left = line.size();
  // A pipe may take a long line in parts; the lock keeps the parts of one line together.
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Writing a JSON line failed");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace strovel
