// HandleTable: the surfaces this addon handed to JavaScript, by the token each handle holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <platform/surface/Surface.h>

namespace palimar {

// A handle is an 8-byte Buffer holding a token. Only tokens this table gave out and that were
// not released name a surface, so a forged, copied-after-release or foreign Buffer is refused
// instead of being followed. Tokens are never reused. Thread-safe (workers share the addon).
class HandleTable {
 public:
  static HandleTable& shared();

  // Keeps one reference to `surface` until release(); returns its token (never 0).
  std::uint64_t add(platform::surface::Surface surface);
  // The surface of a live token.
  std::optional<platform::surface::Surface> find(std::uint64_t token) const;
  // Drops the token's reference. False when the token is not live.
  bool release(std::uint64_t token);

 private:
  mutable std::mutex mutex_;
  std::uint64_t nextToken_ = 1;                                             // guarded by mutex_
  std::unordered_map<std::uint64_t, platform::surface::Surface> surfaces_;  // guarded by mutex_
};

}  // namespace palimar
