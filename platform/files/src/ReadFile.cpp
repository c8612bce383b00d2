#include "platform/files/ReadFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"

namespace platform::files {
namespace {

// Reads to the end, `reserve` bytes held from the start. REQUIRES: reserve <= maxBytes.
std::string readToEnd(const FileDescriptor& file, std::size_t maxBytes, std::size_t reserve) {
  std::string contents;
  contents.reserve(reserve);
  char buffer[65536];
  for (;;) {
    // One byte past the cap tells a file that grew beyond it from one that ends there.
    const std::size_t left = maxBytes - contents.size();
    const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
    const ssize_t n = ::read(file.get(), buffer, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::system(errno);
    }
    if (n == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
    if (contents.size() > maxBytes) throw FileError::tooLarge(maxBytes);
  }
}

}  // namespace

std::string readAll(const FileDescriptor& file, std::size_t maxBytes) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw FileError::system(errno);
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    throw FileError::tooLarge(maxBytes);
  }
  return readToEnd(file, maxBytes, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
}

std::string readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
  return readToEnd(openRegularFile(path), maxBytes, 0);
}

}  // namespace platform::files
