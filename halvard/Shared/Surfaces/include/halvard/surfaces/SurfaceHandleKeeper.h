// SurfaceHandleKeeper: holds the surfaces an export has received, up to a bound.
#pragma once

#include <cstdint>
#include <map>

#include <halvard/surfaces/SurfaceHandle.h>

namespace halvard::surfaces {

// One handle per surface id. Keeping a handle already held (same id and key) changes nothing;
// keeping another one when `limit` entries are held first drops them all at once (there is no
// per-entry eviction order), so at most `limit` surfaces stay alive through the keeper. A
// handle whose id is held under another key replaces that entry: the id now names another
// surface. Not thread-safe: one export's task uses it.
class SurfaceHandleKeeper {
 public:
  explicit SurfaceHandleKeeper(std::int64_t limit) : limit_(limit) {}

  void keep(const SurfaceHandle& handle);

  std::int64_t limit() const { return limit_; }
  const std::map<std::uint32_t, SurfaceHandle>& kept() const { return kept_; }

 private:
  std::map<std::uint32_t, SurfaceHandle> kept_;
  std::int64_t limit_;
};

}  // namespace halvard::surfaces
