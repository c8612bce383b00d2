// SurfaceMapping: one process's hold on a surface: its memory object, mapping and locks.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <platform/surface/SurfaceLayout.h>

#include "FaultGuard.h"
#include "SurfaceHeader.h"

namespace platform::surface::detail {

class SurfaceRegistry;

// Maps `bytes` of the memory object `object`, open as `fd`, through a descriptor of the mapping's
// own, closed again at once. A mapping holds on to the open file description it was made from,
// and so to that description's record locks, until the kernel tears down the address space; for
// a process killed soon after starting threads it may do that in a worker of its own after the
// process was reaped. The lifetime lock, taken on `fd`, goes when the process's descriptors
// close, before anyone learns that it ended.
// MAP_FAILED with errno when it cannot map (ENOENT: the name no longer leads to that object).
void* mapObject(const std::string& object, int fd, std::size_t bytes);

// Holds a shared lifetime lock on the memory object from construction; the destructor lets go,
// and the last holder of all processes removes the object and its registry entry.
class SurfaceMapping {
 public:
  // `registryPath`: the registry that lists the surface, where its entry goes with the object.
  // `base`: the mapping of `mappedBytes` bytes (see mapObject), unmapped by the destructor.
  SurfaceMapping(int fd, std::string name, std::uint8_t* base, std::size_t mappedBytes,
                 std::uint32_t id, SurfaceLayout layout, std::string registryPath);
  ~SurfaceMapping();
  SurfaceMapping(const SurfaceMapping&) = delete;
  SurfaceMapping& operator=(const SurfaceMapping&) = delete;

  std::uint32_t id() const { return id_; }
  // The memory object's name (see SurfaceRegistry).
  const std::string& name() const { return name_; }
  const SurfaceLayout& layout() const { return layout_; }
  const std::string& registryPath() const { return registryPath_; }
  std::uint8_t* pixels() const { return base_ + kPixelsOffset; }
  SurfaceHeader& header() const { return *reinterpret_cast<SurfaceHeader*>(base_); }
  int fd() const { return fd_; }

  // The pixel lock: the in-process lock first, then the record lock shared by this process's
  // readers (taken by the first, dropped by the last). Once it is held the memory object is
  // checked to still cover the mapping (see checkIntact); a surface cut short is let go again
  // and the lock fails with that error.
  void lockForReading();
  void unlockForReading();
  void lockForWriting();
  void unlockForWriting();

  // The property lock, exclusive in every process and thread.
  std::mutex& propertyMutex() { return propertyMutex_; }

  // Throws SurfaceError (kTruncated) when another process has cut the memory object shorter
  // than this mapping, whose pages past its end would fault (SIGBUS) on access, or when such a
  // fault has already replaced the mapping's pages with zeros.
  void checkIntact() const;
  // As checkIntact, without throwing.
  bool isIntact() const noexcept;

  // When no other process holds the surface, removes its memory object and its entry from
  // `registry` (the registry it is listed in, locked by the caller): this process's hold is the
  // last. The mapping stays usable here.
  void removeIfLastHolder(SurfaceRegistry& registry);

 private:
  int fd_;
  std::string name_;
  std::uint8_t* base_;
  std::size_t mappedBytes_;
  std::uint32_t id_;
  SurfaceLayout layout_;
  std::string registryPath_;
  // Always set; let go of before the pages are unmapped, so that no guard covers an address
  // range another mapping may take meanwhile.
  std::optional<FaultGuard> faultGuard_;

  std::shared_mutex accessMutex_;
  std::mutex readersMutex_;
  int readers_ = 0;  // guarded by readersMutex_
  std::mutex propertyMutex_;
};

}  // namespace platform::surface::detail
