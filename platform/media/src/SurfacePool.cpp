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
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->free.empty()) {
      surface = std::make_unique<platform::surface::Surface>(std::move(state_->free.back()));
      state_->free.pop_back();
    }
  }
  if (!surface) {
    surface =
        std::make_unique<platform::surface::Surface>(platform::surface::Surface::create(layout_));
  }
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<const platform::surface::Surface>(
      surface.release(), [weak](const platform::surface::Surface* s) {
        if (auto state = weak.lock()) {
          std::lock_guard lock(state->mutex);
          state->free.push_back(*s);
        }
        delete s;
      });
}

}  // namespace platform::media
