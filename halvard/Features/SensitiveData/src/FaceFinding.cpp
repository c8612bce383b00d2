#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace halvard::sensitive_data {

namespace {
constexpr off_t kMaxCascadeBytes = 64 << 20;
}  // namespace

const FaceFinder& faceFinder() {
  static const NoFaceFinder finder;
  return finder;
}

PicoCascade loadPicoCascade(const std::string& path) {
  const SensitiveDataScanError unreadable("Cannot read the face cascade at " + path);
  // A regular file only: a FIFO or a device would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw unreadable;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kMaxCascadeBytes) {
    ::close(fd);
    throw unreadable;
  }
  std::vector<uint8_t> bytes(size_t(facts.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done != bytes.size()) throw unreadable;
  return PicoCascade{};
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceFinder().findFaces(image, cascade);
}

}  // namespace halvard::sensitive_data
