/*
 * Wraps BGRA surfaces as pixel buffers and recycles them through a pool. createPixelBuffer() takes
 * a free surface or makes a new one, and the deleter of the returned pointer puts the surface back
 * when the last holder lets go. The free list sits in a State of its own, which the deleters refer
 * to weakly, so buffers may outlive their pool.
 */
#include <platform/media/SurfacePixelBuffer.h>

#include <mutex>
#include <vector>

#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLayout.h>

namespace platform::media {
namespace {

constexpr std::uint32_t kRowAlignment = 64;

platform::surface::Surface bgraSurface(int width, int height) {
  // Checked before the casts to unsigned, which would turn -1 into 4294967295.
  if (width <= 0 || height <= 0) {
    throw platform::surface::SurfaceError(platform::surface::SurfaceError::Code::kInvalidLayout,
                                          "a pixel buffer needs a positive size");
  }
  return platform::surface::Surface::create(platform::surface::SurfaceLayout::standard(
      platform::surface::PixelFormat::kBGRA, static_cast<std::uint32_t>(width),
      static_cast<std::uint32_t>(height), kRowAlignment));
}

}  // namespace

SurfacePixelBuffer::SurfacePixelBuffer(int width, int height)
    : SurfacePixelBuffer(bgraSurface(width, height)) {}

SurfacePixelBuffer::SurfacePixelBuffer(platform::surface::Surface surface)
    : surface_(std::move(surface)),
      width_(static_cast<int>(surface_.widthPx())),
      height_(static_cast<int>(surface_.heightPx())),
      bytesPerRow_(static_cast<int>(surface_.layout().bytesPerRow)) {
  if (surface_.pixelFormat() != platform::surface::PixelFormat::kBGRA) {
    throw platform::surface::SurfaceError(platform::surface::SurfaceError::Code::kInvalidLayout,
                                          "a pixel buffer surface must be BGRA");
  }
}

struct SurfacePixelBufferPool::State {
  std::mutex mutex;
  std::vector<platform::surface::Surface> free;
};

std::shared_ptr<SurfacePixelBufferPool> SurfacePixelBufferPool::make(int width, int height) {
  return std::shared_ptr<SurfacePixelBufferPool>(new SurfacePixelBufferPool(width, height));
}

// The size is not checked here; a bad one throws from the first createPixelBuffer().
SurfacePixelBufferPool::SurfacePixelBufferPool(int width, int height)
    : width_(width), height_(height), state_(std::make_shared<State>()) {}

std::shared_ptr<SurfacePixelBuffer> SurfacePixelBufferPool::createPixelBuffer() {
  std::unique_ptr<SurfacePixelBuffer> buffer;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->free.empty()) {
      // The surface leaves the list only after the buffer exists, so it is not lost if the
      // construction throws. Nothing here clears it, so old pixels may remain.
      buffer = std::make_unique<SurfacePixelBuffer>(state_->free.back());
      state_->free.pop_back();
    }
  }
  // Done outside the lock, so that creating a surface does not hold up buffers being returned.
  if (!buffer) buffer = std::make_unique<SurfacePixelBuffer>(width_, height_);
  // The surface goes back to the pool (if it still exists) when the last holder lets go.
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<SurfacePixelBuffer>(buffer.release(), [weak](SurfacePixelBuffer* b) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      // The surface is stored before the buffer that refers to it is deleted. If the pool is gone,
      // the buffer is just deleted.
      state->free.push_back(b->surface());
    }
    delete b;
  });
}

}  // namespace platform::media
