/*
 * Stores surfaces under random 64-bit tokens, with one mutex held across each lookup or change of
 * the map.
 */
#include "HandleTable.h"

namespace palimar {

std::uint64_t HandleTable::add(platform::surface::Surface surface) {
  std::lock_guard guard(mutex_);
  for (;;) {
    const std::uint64_t token = (std::uint64_t{random_()} << 32) | random_();
    // A zero or an already live token draws again; emplace leaves the existing entry untouched.
    if (token != 0 && surfaces_.emplace(token, surface).second) return token;
  }
}

std::optional<platform::surface::Surface> HandleTable::find(std::uint64_t token) const {
  std::lock_guard guard(mutex_);
  auto it = surfaces_.find(token);
  if (it == surfaces_.end()) return std::nullopt;
  // Copied before the guard unlocks, since a concurrent release could erase the entry.
  return it->second;
}

bool HandleTable::release(std::uint64_t token) {
  std::optional<platform::surface::Surface> released;
  {
    std::lock_guard guard(mutex_);
    auto it = surfaces_.find(token);
    if (it == surfaces_.end()) return false;
    // Moved out first, or erase would destroy the surface under the lock.
    released = std::move(it->second);
    surfaces_.erase(it);
  }
  return true;  // `released` lets go of the surface here, outside the lock
}

}  // namespace palimar
