// FaultGuard: turns a fault (SIGBUS) on a surface mapping whose memory object another process cut
// short into fresh zero pages and a mark on the mapping, instead of the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::surface::detail {

struct GuardSlot;

// Guards the mapping [base, base + bytes) from construction to destruction, however many
// mappings the process holds. The first guard installs the process's SIGBUS handler, which
// leaves every other fault to the handler that was there before it. Thread-safe; the handler
// reads the guards without locks or allocation.
class FaultGuard {
 public:
  FaultGuard(std::uint8_t* base, std::size_t bytes);
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;

  // Whether a fault replaced the mapping's pages: what was read since is zeros, not the surface.
  bool faulted() const;

 private:
  GuardSlot* slot_;
};

}  // namespace platform::surface::detail
