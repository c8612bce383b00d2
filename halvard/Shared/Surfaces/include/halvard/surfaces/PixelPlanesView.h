// PixelPlanesView: where the pixels of a buffer lie, for code that reads any kind of buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace halvard::surfaces {

// A buffer as its planes: a non-planar buffer (BGRA) has `planar` false and one entry; a planar
// one has one entry per plane. A plane whose `base` is null has no memory and is skipped.
struct PixelPlanesView {
  struct Plane {
    const std::uint8_t* base = nullptr;
    std::uint64_t widthPx = 0;  // in elements
    std::uint64_t heightPx = 0;
    std::uint64_t bytesPerRow = 0;
  };
  std::uint32_t pixelFormat = 0;  // four-character code
  bool planar = false;
  std::vector<Plane> planes;
};

}  // namespace halvard::surfaces
