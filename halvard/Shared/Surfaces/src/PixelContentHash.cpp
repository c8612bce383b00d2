/*
 * Computes a 64-bit hash of pixel contents that ignores row padding for the formats whose element
 * size it knows. A surface is locked for reading and described as a list of planes; each plane
 * with memory goes through one State, which mixes in its shape and then its rows, and finish()
 * folds the state into the result. Plane order therefore matters, and a change to a constant or a
 * mixing step changes the hash values.
 */
#include <halvard/surfaces/PixelContentHash.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

namespace halvard::surfaces {
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ull;

// memcpy allows a row to start at any address, and the swap makes a big-endian machine read the
// same little-endian word, so equal pixels hash alike on both.
inline std::uint64_t readWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline std::uint64_t laneStep(std::uint64_t acc, std::uint64_t input) {
  return std::rotl(acc + input * kP2, 31) * kP1;
}

inline std::uint64_t tailStep(std::uint64_t h, std::uint64_t k) {
  return std::rotl(h ^ laneStep(0, k), 27) * kP1 + kP4;
}

class State {
 public:
  // Lanes and tail carry on from row to row and plane to plane; only the offset restarts. A
  // 43-byte row takes one 32-byte block through the lanes, then one word and 3 single bytes
  // through the tail.
  void addPlane(const std::uint8_t* base, std::uint64_t rowByteCount, std::uint64_t height,
                std::uint64_t bytesPerRow) {
    // The shape goes in first: eight bytes as 2 rows of 4 mix in 0x400000002, as 1 row of 8 they
    // mix in 0x800000001, so the two hash differently.
    tail_ = tailStep(tail_, (rowByteCount << 32) | height);
    for (std::uint64_t i = 0; i < height; ++i) {
      const std::uint8_t* row = base + i * bytesPerRow;
      std::uint64_t offset = 0;
      for (; offset + 32 <= rowByteCount; offset += 32) {
        lanes_[0] = laneStep(lanes_[0], readWord(row + offset));
        lanes_[1] = laneStep(lanes_[1], readWord(row + offset + 8));
        lanes_[2] = laneStep(lanes_[2], readWord(row + offset + 16));
        lanes_[3] = laneStep(lanes_[3], readWord(row + offset + 24));
      }
      for (; offset + 8 <= rowByteCount; offset += 8) {
        tail_ = tailStep(tail_, readWord(row + offset));
      }
      // At most 7 bytes are left, so they fill the low 56 bits and the top byte is free for their
      // count. For "abc", packed is 0x616263 and the word mixed in is 0x0300000000616263. Without
      // the count, leading zero bytes would be lost.
      if (const std::uint64_t n = rowByteCount - offset; n > 0) {
        std::uint64_t packed = 0;
        for (std::uint64_t j = 0; j < n; ++j) packed = (packed << 8) | row[offset + j];
        tail_ = tailStep(tail_, packed ^ (n << 56));
      }
    }
    byteCount_ += rowByteCount * height;
  }

  std::uint64_t finish() const {
    std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                      std::rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) h = (h ^ laneStep(0, lane)) * kP1 + kP4;
    h ^= tail_ * kP3;
    h += byteCount_;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
  }

 private:
  // Unsigned arithmetic wraps, so 0 - kP1 is well defined. These start values also give a buffer
  // with no planes a fixed hash.
  std::uint64_t lanes_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  std::uint64_t tail_ = kP5;
  std::uint64_t byteCount_ = 0;
};

// The array reference admits only four characters plus the terminator. "BGRA" becomes 0x42475241.
constexpr std::uint32_t code(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
         std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// Bytes per element of a plane, or 0 for "the whole row".
std::uint64_t bytesPerElement(std::uint32_t format, std::size_t plane) {
  if (format == 32 || format == code("BGRA") || format == code("RGBA")) return 4;
  if (format == code("420v") || format == code("420f")) return plane == 0 ? 1 : 2;
  return 0;
}

}  // namespace

std::uint64_t PixelContentHash::of(const std::uint8_t* rows, std::size_t rowByteCount,
                                   std::size_t height, std::size_t bytesPerRow) {
  State state;
  state.addPlane(rows, rowByteCount, height, bytesPerRow);
  return state.finish();
}

std::uint64_t PixelContentHash::of(const PixelPlanesView& buffer) {
  State state;
  for (std::size_t p = 0; p < buffer.planes.size(); ++p) {
    const PixelPlanesView::Plane& plane = buffer.planes[p];
    if (plane.base == nullptr) continue;
    const std::uint64_t b = bytesPerElement(buffer.pixelFormat, buffer.planar ? p : 0);
    // Five BGRA pixels in a 48-byte row give min(20, 48) = 20 bytes, leaving out the padding. An
    // unknown format hashes all 48.
    const std::uint64_t rowBytes =
        b == 0 ? plane.bytesPerRow : std::min(plane.widthPx * b, plane.bytesPerRow);
    state.addPlane(plane.base, rowBytes, plane.heightPx, plane.bytesPerRow);
    if (!buffer.planar) break;
  }
  return state.finish();
}

// Copies addresses and sizes but no pixels, so the view must not outlive the surface's memory.
PixelPlanesView PixelContentHash::planesOf(const platform::surface::Surface& surface) {
  const platform::surface::SurfaceLayout& layout = surface.layout();
  PixelPlanesView view;
  view.pixelFormat = platform::surface::fourCharCode(layout.pixelFormat);
  view.planar = layout.isPlanar();
  if (!view.planar) {
    view.planes.push_back(
        {surface.baseAddress(), layout.widthPx, layout.heightPx, layout.bytesPerRow});
    return view;
  }
  for (std::size_t p = 0; p < layout.planes.size(); ++p) {
    const auto& plane = layout.planes[p];
    view.planes.push_back(
        {surface.planeBaseAddress(p), plane.widthPx, plane.heightPx, plane.bytesPerRow});
  }
  return view;
}

std::uint64_t PixelContentHash::of(const platform::surface::Surface& surface) {
  // Held until return, so the lock covers both the hashing and the check after it.
  platform::surface::SurfaceReadLock lock(surface);
  const std::uint64_t hash = of(planesOf(surface));
  // A cut while hashing leaves zeros where the pixels were.
  surface.checkIntact();
  return hash;
}

}  // namespace halvard::surfaces
