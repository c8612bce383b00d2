#include "SurfaceMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <platform/surface/SurfaceError.h>

#include "FileLock.h"
#include "SurfaceRegistry.h"

namespace platform::surface::detail {

void* mapObject(const std::string& object, int fd, std::size_t bytes) {
  const int mapFd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (mapFd < 0) return MAP_FAILED;
  struct stat held = {}, opened = {};
  void* base = MAP_FAILED;
  int error = ENOENT;
  if (fstat(fd, &held) != 0 || fstat(mapFd, &opened) != 0) {
    error = errno;
  } else if (held.st_dev == opened.st_dev && held.st_ino == opened.st_ino) {
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
    error = errno;
  }
  close(mapFd);
  errno = error;
  return base;
}

SurfaceMapping::SurfaceMapping(int fd, std::string name, std::uint8_t* base,
                               std::size_t mappedBytes, std::uint32_t id, SurfaceLayout layout,
                               std::string registryPath)
    : fd_(fd),
      name_(std::move(name)),
      base_(base),
      mappedBytes_(mappedBytes),
      id_(id),
      layout_(std::move(layout)),
      registryPath_(std::move(registryPath)),
      faultGuard_(std::in_place, base, mappedBytes) {}

SurfaceMapping::~SurfaceMapping() {
  // The hold is dropped while the registry is locked, so that of two processes letting go at
  // once the second always sees itself as the last.
  std::optional<SurfaceRegistry> registry;
  try {
    // The registry the surface is listed in, even if the environment names another by now.
    registry.emplace(registryPath_);
    removeIfLastHolder(*registry);
  } catch (...) {
    // Without the registry the object stays until a later creation or look-up finds it unheld.
  }
  faultGuard_.reset();
  munmap(base_, mappedBytes_);
  close(fd_);
}

void SurfaceMapping::removeIfLastHolder(SurfaceRegistry& registry) {
  // Turning our shared hold into an exclusive one works only when no other process holds it.
  if (lockByte(fd_, kLifetimeLockByte, LockKind::kExclusive, false)) {
    // The reverse of creation: the memory object goes first, its entry after. A process that
    // dies in between leaves an entry without an object, which every sweep collects; the other
    // way round it would leave an object that no entry leads a sweep to.
    shm_unlink(sharedMemoryName(name_).c_str());
    if (registry.entry(id_) == name_) registry.removeEntry(id_);
  }
}

void SurfaceMapping::checkIntact() const {
  if (faultGuard_->faulted()) {
    throw SurfaceError(
        SurfaceError::Code::kTruncated,
        "Surface " + std::to_string(id_) + " was cut short by another process while it was in use");
  }
  struct stat info = {};
  if (fstat(fd_, &info) != 0)
    throw SurfaceError::system("Checking surface " + std::to_string(id_), errno);
  if (info.st_size < static_cast<off_t>(mappedBytes_)) {
    throw SurfaceError(SurfaceError::Code::kTruncated,
                       "Surface " + std::to_string(id_) + " was cut short to " +
                           std::to_string(info.st_size) + " of its " +
                           std::to_string(mappedBytes_) + " bytes by another process");
  }
}

bool SurfaceMapping::isIntact() const noexcept {
  try {
    checkIntact();
    return true;
  } catch (...) {
    return false;
  }
}

void SurfaceMapping::lockForReading() {
  accessMutex_.lock_shared();
  try {
    std::lock_guard guard(readersMutex_);
    if (readers_ == 0) lockByte(fd_, kAccessLockByte, LockKind::kShared, true);
    ++readers_;
  } catch (...) {
    accessMutex_.unlock_shared();
    throw;
  }
  try {
    checkIntact();
  } catch (...) {
    unlockForReading();
    throw;
  }
}

void SurfaceMapping::unlockForReading() {
  {
    std::lock_guard guard(readersMutex_);
    if (--readers_ == 0) {
      try {
        lockByte(fd_, kAccessLockByte, LockKind::kNone, false);
      } catch (...) {
        // Unlocking a record lock we hold does not fail.
      }
    }
  }
  accessMutex_.unlock_shared();
}

void SurfaceMapping::lockForWriting() {
  accessMutex_.lock();
  try {
    lockByte(fd_, kAccessLockByte, LockKind::kExclusive, true);
  } catch (...) {
    accessMutex_.unlock();
    throw;
  }
  try {
    checkIntact();
  } catch (...) {
    unlockForWriting();
    throw;
  }
}

void SurfaceMapping::unlockForWriting() {
  try {
    lockByte(fd_, kAccessLockByte, LockKind::kNone, false);
  } catch (...) {
  }
  accessMutex_.unlock();
}

}  // namespace platform::surface::detail
