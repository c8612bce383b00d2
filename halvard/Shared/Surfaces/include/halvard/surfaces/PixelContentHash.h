// PixelContentHash: a 64-bit hash of a picture's visible bytes, blind to row padding.
//
//   std::uint64_t hash = PixelContentHash::of(surface);  // under the surface's read lock
//
// Built from the XXH64 primitives (its primes, lane step and final mixing) but not XXH64 of the
// bytes: four lanes always run, each row is cut into 32-byte blocks on its own, each plane's
// shape (row length, row count) is mixed in, and the last 1 to 7 bytes of a row go in as one
// big-endian word tagged with their count. Bytes per pixel by format: 4 for 32-bit ARGB (code
// 32), 'BGRA' and 'RGBA'; 1 for plane 0 and 2 for plane 1 of '420v' and '420f'; other formats
// hash whole rows, padding included. Reads each byte once, in place, without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

#include <halvard/surfaces/PixelPlanesView.h>

namespace platform::surface {
class Surface;
}

namespace halvard::surfaces {

class PixelContentHash {
 public:
  PixelContentHash() = delete;

  // One plane given as raw memory: `height` rows of `rowByteCount` bytes, `bytesPerRow` apart.
  static std::uint64_t of(const std::uint8_t* rows, std::size_t rowByteCount, std::size_t height,
                          std::size_t bytesPerRow);
  // Every plane with memory, in order.
  static std::uint64_t of(const PixelPlanesView& buffer);
  // A surface, read under its lock for reading.
  static std::uint64_t of(const platform::surface::Surface& surface);

  // The planes of a surface (BGRA as one non-planar entry). Valid while the surface lives.
  static PixelPlanesView planesOf(const platform::surface::Surface& surface);
};

}  // namespace halvard::surfaces
