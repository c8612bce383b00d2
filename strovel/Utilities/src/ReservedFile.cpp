#include <strovel/Utilities/ReservedFile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <strovel/Utilities/MetadataWriter.h>

namespace strovel {

namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

ReservedFile::ReservedFile(std::filesystem::path target) : target_(std::move(target)) {}

void ReservedFile::reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes <= reserved_) return;
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    fail(EFBIG, "reserve");
  }
  const bool fresh = !room_;
  if (fresh) {
    room_.emplace(platform::media::ExportFile::createBeside(target_.string(), ".reserve",
                                                            target_.extension().string()));
  }
  // Allocates the blocks themselves (written out where the file system cannot allocate), so
  // that writing into them later needs no more room.
  if (int error = ::posix_fallocate(room_->descriptor(), 0, static_cast<off_t>(bytes));
      error != 0) {
    if (fresh) room_.reset();
    fail(error, "reserve");
  }
  reserved_ = bytes;
}

std::uint64_t ReservedFile::reservedBytes() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

void ReservedFile::writeIntoRoomLocked(std::string_view bytes) {
  const int fd = room_->descriptor();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, "write");
    done += static_cast<std::size_t>(n);
  }
  // What the content did not need goes back to the disk.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) fail(errno, "truncate");
  if (::fsync(fd) != 0) fail(errno, "fsync");
  room_->moveIntoPlace();
}

void ReservedFile::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (room_) {
    try {
      writeIntoRoomLocked(bytes);
      room_.reset();
      reserved_ = 0;
      return;
    } catch (...) {
      // The room cannot take it (more than was reserved, no way to name an unnamed file): it
      // goes back to the disk, where the file may still fit.
      room_.reset();
      reserved_ = 0;
    }
  }
  writeFileAtomically(target_, bytes);
}

void ReservedFile::release() noexcept {
  std::lock_guard lock(mutex_);
  room_.reset();
  reserved_ = 0;
}

}  // namespace strovel
