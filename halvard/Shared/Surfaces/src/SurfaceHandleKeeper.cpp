/*
 * Looks for a match before testing the size, so keeping a held handle again does not clear a full
 * map.
 */
#include <halvard/surfaces/SurfaceHandleKeeper.h>

namespace halvard::surfaces {

void SurfaceHandleKeeper::keep(const SurfaceHandle& handle) {
  auto it = kept_.find(handle.surfaceId);
  if (it != kept_.end() && it->second.key == handle.key) return;
  if (static_cast<std::int64_t>(kept_.size()) >= limit_) kept_.clear();
  kept_.insert_or_assign(handle.surfaceId, handle);
}

}  // namespace halvard::surfaces
