// SurfaceLayout: the size, pixel format and plane geometry of a shared surface.
#pragma once

#include <cstdint>
#include <vector>

#include <platform/surface/PixelFormat.h>

namespace platform::surface {

// One plane of a planar surface. Offsets are from the surface's base address.
struct PlaneLayout {
  std::uint64_t offsetBytes = 0;
  std::uint64_t bytesPerRow = 0;
  std::uint32_t widthPx = 0;   // in elements (a Cb Cr pair is one element)
  std::uint32_t heightPx = 0;  // in rows
  std::uint32_t bytesPerElement = 0;

  friend bool operator==(const PlaneLayout&, const PlaneLayout&) = default;
};

// A surface without planes (BGRA) has an empty `planes` and its own `bytesPerRow`; a planar one
// has one entry per plane and `bytesPerRow` 0.
struct SurfaceLayout {
  static constexpr std::size_t kMaxPlanes = 3;
  // Larger allocations are refused rather than risked.
  static constexpr std::uint64_t kMaxAllocationBytes = std::uint64_t{1} << 31;

  std::uint32_t widthPx = 0;
  std::uint32_t heightPx = 0;
  PixelFormat pixelFormat = PixelFormat::kBGRA;
  std::uint64_t bytesPerRow = 0;
  std::vector<PlaneLayout> planes;
  std::uint64_t allocationBytes = 0;

  bool isPlanar() const { return !planes.empty(); }

  // The usual layout of `format` at this size: rows rounded up to a multiple of
  // `rowAlignmentBytes`, each plane starting at the end of the previous one rounded up the same
  // way, the allocation the last plane's end rounded up. Chroma planes are half the size,
  // rounded up. Throws SurfaceError (invalid layout) for a zero size, a zero alignment or a
  // size whose allocation would exceed kMaxAllocationBytes.
  static SurfaceLayout standard(PixelFormat format, std::uint32_t widthPx, std::uint32_t heightPx,
                                std::uint32_t rowAlignmentBytes);

  // Throws SurfaceError (invalid layout) unless the sizes are non-zero, the format is known and
  // has its number of planes, each row holds its elements and every row of every plane lies
  // inside the allocation.
  void validate() const;

  friend bool operator==(const SurfaceLayout&, const SurfaceLayout&) = default;
};

}  // namespace platform::surface
