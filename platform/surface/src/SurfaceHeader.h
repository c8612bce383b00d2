// SurfaceHeader: the first bytes of every surface's shared memory object, read by all processes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <platform/surface/Surface.h>

namespace platform::surface::detail {

// 'TSRF' then a version; written last by the creator, so a half-made header never matches.
inline constexpr std::uint64_t kHeaderMagic = 0x5453524600000001ull;

struct SurfaceHeader {
  struct Plane {
    std::uint64_t offsetBytes;
    std::uint64_t bytesPerRow;
    std::uint32_t widthPx;
    std::uint32_t heightPx;
    std::uint32_t bytesPerElement;
    std::uint32_t reserved;
  };
  // An entry is free while nameLength is 0. Guarded by the property lock.
  struct Property {
    std::uint32_t nameLength;
    std::uint32_t valueLength;
    char name[Surface::kMaxPropertyNameBytes + 1];
    char value[Surface::kMaxPropertyValueBytes + 1];
  };

  std::uint64_t magic;
  std::uint32_t id;
  std::uint32_t widthPx;
  std::uint32_t heightPx;
  std::uint32_t pixelFormat;
  std::uint32_t planeCount;
  std::uint32_t reserved;
  std::uint64_t bytesPerRow;
  std::uint64_t allocationBytes;
  Plane planes[SurfaceLayout::kMaxPlanes];
  Property properties[Surface::kMaxProperties];
};

// The pixels start here, page-aligned.
inline constexpr std::size_t kPixelsOffset = 16384;
static_assert(sizeof(SurfaceHeader) <= kPixelsOffset);

// Bytes of the memory object used as locks (open-file-description record locks): a shared
// lock on kLifetimeLockByte is held by every process that holds the surface; the other two are
// the pixel lock for reading and writing and the property lock.
inline constexpr long kLifetimeLockByte = 0;
inline constexpr long kAccessLockByte = 1;
inline constexpr long kPropertyLockByte = 2;

}  // namespace platform::surface::detail
