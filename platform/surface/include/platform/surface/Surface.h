// Surface: pixel memory shared between the processes of one user, found by a 32-bit id.
//
//   auto layout = SurfaceLayout::standard(PixelFormat::kBGRA, 64, 32, 64);
//   Surface surface = Surface::create(layout);     // a new surface with a fresh id
//   surface.setProperty("SurfaceHandleKey", key);
//   {
//     SurfaceWriteLock lock(surface);
//     std::memcpy(surface.baseAddress(), pixels, layout.allocationBytes);
//   }
//   // In another process of the same user:
//   std::optional<Surface> found = Surface::lookup(id);  // none once the surface is gone
//
// Lifetime: a Surface is a reference. Copies share one mapping, and so do the look-ups of one
// process while it holds the surface; the memory stays alive while any process holds a
// reference and goes with the last one (also when processes end without letting go). A process
// that ends in order (std::exit, std::quick_exit) removes at once, entry and memory, the
// surfaces it still holds that no other process holds, and makes none after that; those of a
// killed one go with the next creation in the registry. Once a surface is gone its id may be
// handed to a new surface, so an id alone does not name one surface for ever: compare a
// property such as "SurfaceHandleKey" to tell them apart.
//
// Ids come from a registry shared by the user's processes: the folder named by the environment
// variable TESSERINE_SURFACE_REGISTRY, else $XDG_RUNTIME_DIR/tesserine-surfaces, else
// /dev/shm/tesserine-surfaces-<uid>. It must be the user's own (mode 0700). The memory itself
// lies in POSIX shared memory objects of mode 0600 whose names hold 128 random bits.
//
// Thread safety: a Surface may be copied and used from any thread. The pixels are guarded by
// the lock for reading and writing (SurfaceReadLock, SurfaceWriteLock), which excludes writers
// of every process and thread; the properties have a lock of their own inside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <platform/surface/SurfaceLayout.h>

namespace platform::surface {

namespace detail {
class SurfaceMapping;
}

class Surface {
 public:
  // Properties: at most kMaxProperties of them, names of 1 to kMaxPropertyNameBytes bytes,
  // values of at most kMaxPropertyValueBytes bytes.
  static constexpr std::size_t kMaxProperties = 8;
  static constexpr std::size_t kMaxPropertyNameBytes = 63;
  static constexpr std::size_t kMaxPropertyValueBytes = 1023;

  // A new surface of this layout, its pixels zero, registered under a fresh id.
  // Throws SurfaceError.
  static Surface create(const SurfaceLayout& layout);

  // The surface that lives under `id`, or none when there is none. Throws SurfaceError when the
  // registry cannot be read or the surface found is corrupt.
  static std::optional<Surface> lookup(std::uint32_t id);

  std::uint32_t id() const;
  const SurfaceLayout& layout() const;
  std::uint32_t widthPx() const { return layout().widthPx; }
  std::uint32_t heightPx() const { return layout().heightPx; }
  PixelFormat pixelFormat() const { return layout().pixelFormat; }
  std::size_t planeCount() const { return layout().planes.size(); }

  // The start of the allocation (layout().allocationBytes bytes) and of plane `plane`.
  // Valid while this Surface (or a copy) lives. Read or write only under the lock.
  std::uint8_t* baseAddress() const;
  // nullptr for a plane the surface does not have.
  std::uint8_t* planeBaseAddress(std::size_t plane) const;

  // The value stored under `name`, or none.
  std::optional<std::string> property(std::string_view name) const;
  // Stores `value` under `name`, replacing a value there. Throws SurfaceError.
  void setProperty(std::string_view name, std::string_view value) const;
  // Stores `value` under `name` unless a value is there already, in one step that no other
  // process or thread can split; returns the value that is stored afterwards.
  std::string setPropertyIfAbsent(std::string_view name, std::string_view value) const;

  // The lock for reading and writing; see SurfaceReadLock and SurfaceWriteLock. Blocking.
  // Throws SurfaceError when the system refuses the lock, or (kTruncated, the lock not held)
  // when another process has cut the surface's memory short: its pages can no longer be read.
  void lockForReading() const;
  void unlockForReading() const;
  void lockForWriting() const;
  void unlockForWriting() const;

  // Throws SurfaceError (kTruncated) when another process has cut the surface's memory short.
  // The locks check this when taken; a reader checks again, still under the lock, after reading
  // to know that what it read is the surface: a cut while it read leaves it zeros (the pages
  // that went are replaced, so that the process does not fault) and fails every later lock.
  void checkIntact() const;
  // As checkIntact, without throwing: false once the surface has been cut short.
  bool isIntact() const noexcept;

  // Whether both refer to the same mapping (copies of one Surface).
  friend bool operator==(const Surface& a, const Surface& b) { return a.mapping_ == b.mapping_; }

 private:
  explicit Surface(std::shared_ptr<detail::SurfaceMapping> mapping)
      : mapping_(std::move(mapping)) {}
  std::shared_ptr<detail::SurfaceMapping> mapping_;
};

}  // namespace platform::surface
