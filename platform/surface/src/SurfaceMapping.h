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

// Holds a shared lifetime lock on the memory object from construction; the destructor lets go,
// and the last holder of all processes removes the object and its registry entry.
class SurfaceMapping {
 public:
  // `registryPath`: the registry that lists the surface, where its entry goes with the object.
  // `base`: the mapping of `mappedBytes` bytes, unmapped by the destructor.
  SurfaceMapping(int fd, std::string name, std::uint8_t* base, std::size_t mappedBytes,
                 std::uint32_t id, SurfaceLayout layout, std::string registryPath);
  ~SurfaceMapping();
  SurfaceMapping(const SurfaceMapping&) = delete;
  SurfaceMapping& operator=(const SurfaceMapping&) = delete;

  std::uint32_t id() const { return id_; }
  // The memory object's name (see SurfaceRegistry).
  const std::string& name() const { return name_; }
  const SurfaceLayout& layout() const { return layout_; }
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
