// SurfacePixelBuffer: a 32-bit BGRA image whose pixels lie on a shared Surface, and a pool that
// recycles such surfaces between frames of one size.
#pragma once

#include <cstdint>
#include <memory>

#include <platform/surface/Surface.h>

namespace platform::media {

// The pixels are guarded by the surface's own lock; a holder reads or writes them under
// SurfaceReadLock / SurfaceWriteLock. Not thread-safe beyond that lock.
class SurfacePixelBuffer {
 public:
  // A new surface of `width` x `height` BGRA pixels, rows aligned to 64 bytes, all zero.
  // Throws SurfaceError for a size the surface layer refuses.
  SurfacePixelBuffer(int width, int height);
  // A buffer over an existing BGRA surface. Throws SurfaceError when it is not BGRA.
  explicit SurfacePixelBuffer(platform::surface::Surface surface);

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  int bytesPerRow() const noexcept { return bytesPerRow_; }
  std::uint8_t* baseAddress() const { return surface_.baseAddress(); }
  const platform::surface::Surface& surface() const noexcept { return surface_; }

 private:
  platform::surface::Surface surface_;
  int width_;
  int height_;
  int bytesPerRow_;
};

// Lends surface-backed buffers of one size and takes them back when the last holder lets go;
// a later request gets the same surface (and id) again. Thread-safe.
class SurfacePixelBufferPool : public std::enable_shared_from_this<SurfacePixelBufferPool> {
 public:
  static std::shared_ptr<SurfacePixelBufferPool> make(int width, int height);
  std::shared_ptr<SurfacePixelBuffer> createPixelBuffer();

 private:
  SurfacePixelBufferPool(int width, int height);

  struct State;
  int width_;
  int height_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::media
