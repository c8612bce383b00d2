// SurfacePool: recycles shared surfaces of one layout between frames, so that a surface (and its
// id) comes back for a later frame once every holder has let go of it.
#pragma once

#include <memory>

#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLayout.h>

namespace platform::media {

// Thread-safe. Surfaces lent out keep nothing of the pool alive; a surface given back after the
// pool has gone is simply released, and so is one that another process has cut short (given
// back so, or cut while it waited in the pool): a new surface takes its place.
//
//   auto pool = SurfacePool::make(SurfaceLayout::standard(PixelFormat::kBiPlanar420VideoRange,
//                                                         1920, 1080, 64));
//   std::shared_ptr<const Surface> frame = pool->take();   // the same surface again, later
class SurfacePool {
 public:
  static std::shared_ptr<SurfacePool> make(platform::surface::SurfaceLayout layout);
  // A free surface of the pool's layout that is whole, or a new one. Throws SurfaceError.
  std::shared_ptr<const platform::surface::Surface> take();
  const platform::surface::SurfaceLayout& layout() const { return layout_; }

 private:
  explicit SurfacePool(platform::surface::SurfaceLayout layout);
  struct State;
  platform::surface::SurfaceLayout layout_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::media
