// HandleTable: the surfaces one JavaScript environment holds, by the token each handle holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include <platform/surface/Surface.h>

namespace palimar {

// A handle is an 8-byte Buffer holding a token: 64 bits from the system's random source
// (std::random_device). Only a token this table gave out and that was not released names a surface,
// so a guessed token, or the token of a handle already released, is refused instead of being
// followed. Tokens never repeat a live one. Each environment (the main thread, each worker) has its
// own table; the destructor lets go of every surface still held, so an environment that ends takes
// its surfaces with it. Thread-safe.
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Keeps one reference to `surface` until release(); returns its token (never 0).
  std::uint64_t add(platform::surface::Surface surface);
  // The surface of a live token.
  std::optional<platform::surface::Surface> find(std::uint64_t token) const;
  // Drops the token's reference. False when the token is not live.
  bool release(std::uint64_t token);

 private:
  mutable std::mutex mutex_;
  std::random_device random_;                                               // guarded by mutex_
  std::unordered_map<std::uint64_t, platform::surface::Surface> surfaces_;  // guarded by mutex_
};

}  // namespace palimar
