/*
 * Hands out surfaces of one layout and takes each back for reuse when its last reference goes.
 * take() pops free surfaces until it meets an intact one, or else creates one, and wraps it in a
 * shared_ptr whose deleter returns it to the free list. That list lives in a separate State which
 * the deleter reaches through a weak pointer, so a surface may outlive its pool.
 */
#include "platform/media/SurfacePool.h"

#include <mutex>
#include <vector>

namespace platform::media {

struct SurfacePool::State {
  std::mutex mutex;
  std::vector<platform::surface::Surface> free;  // guarded by mutex
};

std::shared_ptr<SurfacePool> SurfacePool::make(platform::surface::SurfaceLayout layout) {
  layout.validate();
  return std::shared_ptr<SurfacePool>(new SurfacePool(std::move(layout)));
}

SurfacePool::SurfacePool(platform::surface::SurfaceLayout layout)
    : layout_(std::move(layout)), state_(std::make_shared<State>()) {}

std::shared_ptr<const platform::surface::Surface> SurfacePool::take() {
  std::unique_ptr<platform::surface::Surface> surface;
  // Surfaces another process cut short are let go of here (outside the lock): they can hold no
  // frame again, and a new surface takes their place.
  std::vector<platform::surface::Surface> cut;
  {
    std::lock_guard lock(state_->mutex);
    while (!surface && !state_->free.empty()) {
      platform::surface::Surface candidate = std::move(state_->free.back());
      state_->free.pop_back();
      if (candidate.isIntact()) {
        surface = std::make_unique<platform::surface::Surface>(std::move(candidate));
      } else {
        cut.push_back(std::move(candidate));
      }
    }
  }
  cut.clear();
  if (!surface) {
    surface =
        std::make_unique<platform::surface::Surface>(platform::surface::Surface::create(layout_));
  }
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<const platform::surface::Surface>(
      surface.release(), [weak](const platform::surface::Surface* s) {
        // Once the pool is gone, lock() gives null and the surface is just deleted.
        if (auto state = weak.lock(); state && s->isIntact()) {
          std::lock_guard lock(state->mutex);
          // The list stores surfaces by value, so the heap object is deleted either way.
          state->free.push_back(*s);
        }
        delete s;
      });
}

}  // namespace platform::media
