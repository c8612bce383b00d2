// SurfaceReadLock, SurfaceWriteLock: scoped holds of a surface's lock for reading and writing.
#pragma once

#include <platform/surface/Surface.h>

namespace platform::surface {

// Shares the surface's lock with other readers, in any process, for the scope.
class SurfaceReadLock {
 public:
  explicit SurfaceReadLock(const Surface& surface) : surface_(surface) {
    surface_.lockForReading();
  }
  ~SurfaceReadLock() { surface_.unlockForReading(); }
  SurfaceReadLock(const SurfaceReadLock&) = delete;
  SurfaceReadLock& operator=(const SurfaceReadLock&) = delete;

 private:
  const Surface& surface_;
};

// Holds the surface's lock alone, against readers and writers in any process, for the scope.
class SurfaceWriteLock {
 public:
  explicit SurfaceWriteLock(const Surface& surface) : surface_(surface) {
    surface_.lockForWriting();
  }
  ~SurfaceWriteLock() { surface_.unlockForWriting(); }
  SurfaceWriteLock(const SurfaceWriteLock&) = delete;
  SurfaceWriteLock& operator=(const SurfaceWriteLock&) = delete;

 private:
  const Surface& surface_;
};

}  // namespace platform::surface
