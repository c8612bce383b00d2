#include <strovel/compat/StreamingJSONWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/compat/CompatWrite.h>

namespace strovel::compat {

StreamingJSONWriter::StreamingJSONWriter(const std::filesystem::path& fileUrl) {
  // Created exclusively and never through a link: a file that is there, or a link planted at
  // the name, is left as it is.
  fd_ = ::open(fileUrl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       (errno == EEXIST ? "File already exists at " : "Unable to create file ") +
                           fileUrl.string());
  }
  try {
    compatWrite(fd_, "[\n");
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

StreamingJSONWriter::~StreamingJSONWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamingJSONWriter::writeEncoded(const std::string& item) {
  std::lock_guard lock(mutex_);
  compatWrite(fd_, lineStart_ + item);
  lineStart_ = ",\n";
}

void StreamingJSONWriter::close() {
  std::lock_guard lock(mutex_);
  compatWrite(fd_, "\n]");
  if (::fsync(fd_) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

}  // namespace strovel::compat
