#include <platform/surface/Surface.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <platform/surface/SurfaceError.h>

#include "FaultGuard.h"
#include "FileLock.h"
#include "SurfaceHeader.h"
#include "SurfaceMapping.h"
#include "SurfaceRegistry.h"

namespace platform::surface {

using detail::kLifetimeLockByte;
using detail::kPixelsOffset;
using detail::kPropertyLockByte;
using detail::lockByte;
using detail::LockKind;
using detail::SurfaceHeader;
using detail::SurfaceMapping;
using detail::SurfaceRegistry;

namespace {

// Closes the descriptor and removes the memory object and its registry entry unless released.
// REQUIRES: the registry stays locked while the guard lives.
class CreationGuard {
 public:
  CreationGuard(SurfaceRegistry& registry, std::uint32_t id, int fd, std::string object)
      : registry_(registry), id_(id), fd_(fd), object_(std::move(object)) {}
  ~CreationGuard() {
    if (fd_ < 0) return;
    if (base_ != nullptr) munmap(base_, size_);
    shm_unlink(object_.c_str());
    close(fd_);
    registry_.removeEntry(id_);
  }
  void mapped(void* base, std::size_t size) {
    base_ = base;
    size_ = size;
  }
  void release() { fd_ = -1; }

 private:
  SurfaceRegistry& registry_;
  std::uint32_t id_;
  int fd_;
  std::string object_;
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

void writeLayout(SurfaceHeader& header, const SurfaceLayout& layout) {
  header.widthPx = layout.widthPx;
  header.heightPx = layout.heightPx;
  header.pixelFormat = fourCharCode(layout.pixelFormat);
  header.planeCount = static_cast<std::uint32_t>(layout.planes.size());
  header.bytesPerRow = layout.bytesPerRow;
  header.allocationBytes = layout.allocationBytes;
  for (std::size_t i = 0; i < layout.planes.size(); ++i) {
    const PlaneLayout& plane = layout.planes[i];
    header.planes[i] = {plane.offsetBytes, plane.bytesPerRow,     plane.widthPx,
                        plane.heightPx,    plane.bytesPerElement, 0};
  }
}

// The layout a header describes, read once (another process could change the header later;
// only this copy is used from then on).
SurfaceLayout readLayout(const SurfaceHeader& header) {
  SurfaceLayout layout;
  layout.widthPx = header.widthPx;
  layout.heightPx = header.heightPx;
  layout.pixelFormat = static_cast<PixelFormat>(header.pixelFormat);
  layout.bytesPerRow = header.bytesPerRow;
  layout.allocationBytes = header.allocationBytes;
  const std::uint32_t planeCount = header.planeCount;
  if (planeCount > SurfaceLayout::kMaxPlanes) {
    throw SurfaceError(SurfaceError::Code::kCorrupt, "A surface with too many planes");
  }
  for (std::uint32_t i = 0; i < planeCount; ++i) {
    const SurfaceHeader::Plane& plane = header.planes[i];
    layout.planes.push_back({plane.offsetBytes, plane.bytesPerRow, plane.widthPx, plane.heightPx,
                             plane.bytesPerElement});
  }
  return layout;
}

std::atomic_ref<std::uint64_t> magicOf(SurfaceHeader& header) {
  return std::atomic_ref<std::uint64_t>(header.magic);
}

void checkProperty(std::string_view name, std::string_view value) {
  if (name.empty() || name.size() > Surface::kMaxPropertyNameBytes) {
    throw SurfaceError(SurfaceError::Code::kPropertyInvalid,
                       "A surface property name must have 1 to 63 bytes");
  }
  if (value.size() > Surface::kMaxPropertyValueBytes) {
    throw SurfaceError(SurfaceError::Code::kPropertyInvalid,
                       "A surface property value must have at most 1023 bytes");
  }
}

// Holds the property lock of a mapping in this process and in all others.
class PropertyLock {
 public:
  explicit PropertyLock(SurfaceMapping& mapping)
      : mapping_(mapping), guard_(mapping.propertyMutex()) {
    lockByte(mapping_.fd(), kPropertyLockByte, LockKind::kExclusive, true);
    try {
      mapping_.checkIntact();
    } catch (...) {
      lockByte(mapping_.fd(), kPropertyLockByte, LockKind::kNone, false);
      throw;
    }
  }
  ~PropertyLock() {
    try {
      lockByte(mapping_.fd(), kPropertyLockByte, LockKind::kNone, false);
    } catch (...) {
    }
  }

 private:
  SurfaceMapping& mapping_;
  std::lock_guard<std::mutex> guard_;
};

// REQUIRES: the property lock held.
SurfaceHeader::Property* findProperty(SurfaceHeader& header, std::string_view name) {
  for (SurfaceHeader::Property& entry : header.properties) {
    if (entry.nameLength == 0 || entry.nameLength > Surface::kMaxPropertyNameBytes ||
        entry.valueLength > Surface::kMaxPropertyValueBytes) {
      continue;
    }
    if (std::string_view(entry.name, entry.nameLength) == name) return &entry;
  }
  return nullptr;
}

// REQUIRES: the property lock held.
void storeProperty(SurfaceHeader& header, SurfaceHeader::Property* entry, std::string_view name,
                   std::string_view value) {
  if (entry == nullptr) {
    for (SurfaceHeader::Property& candidate : header.properties) {
      if (candidate.nameLength == 0) {
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr) {
      throw SurfaceError(SurfaceError::Code::kPropertyTableFull,
                         "A surface holds at most 8 properties");
    }
  }
  std::memcpy(entry->value, value.data(), value.size());
  entry->valueLength = static_cast<std::uint32_t>(value.size());
  std::memcpy(entry->name, name.data(), name.size());
  entry->nameLength = static_cast<std::uint32_t>(name.size());
}

// The surfaces this process holds, by registry and id. A look-up of one of them shares its
// mapping instead of mapping the memory object again, so that its pages are not faulted in anew
// on every use and let go on every release (a video export looks up the same few surfaces for
// each frame). Ids count per registry: a process that changes registries keeps them apart.
class LiveMappings {
 public:
  // The live mapping of the memory object `name` under `id` of `registry`, if this process
  // holds one.
  std::shared_ptr<SurfaceMapping> find(const std::string& registry, std::uint32_t id,
                                       const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find({registry, id});
    if (it == byId_.end()) return nullptr;
    std::shared_ptr<SurfaceMapping> live = it->second.lock();
    if (!live) byId_.erase(it);
    if (!live || live->name() != name) return nullptr;
    return live;
  }

  // The ids of `registry` whose mappings are live now, ascending.
  std::vector<std::uint32_t> heldIds(const std::string& registry) {
    std::vector<std::uint32_t> ids;
    std::lock_guard lock(mutex_);
    for (auto it = byId_.lower_bound({registry, 0});
         it != byId_.end() && it->first.first == registry; ++it) {
      if (!it->second.expired()) ids.push_back(it->first.second);
    }
    return ids;
  }

  // The end of the process in order (exit, quick_exit): from now on no surface is made, and the
  // surfaces it holds that no other process holds go now, as they go when their last holder lets
  // go. Threads that still use them go on using their mappings until the process ends.
  void removeAtEnd() noexcept {
    ending_.store(true, std::memory_order_release);
    std::vector<std::string> registries;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, weak] : byId_) {
        if (registries.empty() || registries.back() != key.first) registries.push_back(key.first);
      }
    }
    // Outlives the registries' locks: a hold let go of here may be the last, and its mapping
    // then locks its registry itself.
    std::vector<std::shared_ptr<SurfaceMapping>> held;
    for (const std::string& path : registries) {
      try {
        // Taken first: a creation that began before the end is listed once it lets go of it.
        SurfaceRegistry registry(path);
        const std::size_t first = held.size();
        {
          std::lock_guard lock(mutex_);
          for (auto it = byId_.lower_bound({path, 0}); it != byId_.end() && it->first.first == path;
               ++it) {
            if (std::shared_ptr<SurfaceMapping> live = it->second.lock()) held.push_back(live);
          }
        }
        for (std::size_t i = first; i < held.size(); ++i) {
          try {
            held[i]->removeIfLastHolder(registry);
          } catch (...) {
          }
        }
      } catch (...) {
        // A registry that cannot be opened any more leaves its surfaces to a later sweep.
      }
    }
  }

  bool isEnding() const { return ending_.load(std::memory_order_acquire); }

  void add(const std::string& registry, const std::shared_ptr<SurfaceMapping>& mapping) {
    std::lock_guard lock(mutex_);
    if (byId_.size() >= kSweepAt) {
      std::erase_if(byId_, [](const auto& entry) { return entry.second.expired(); });
    }
    byId_.insert_or_assign({registry, mapping->id()}, mapping);
  }

 private:
  static constexpr std::size_t kSweepAt = 64;
  std::mutex mutex_;
  // Ordered, so that the ids of one registry lie together and ascend.
  std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<SurfaceMapping>> byId_;
  std::atomic<bool> ending_{false};
};

LiveMappings& liveMappings();

// The process that made the table; a child forked from it shares its locks' descriptions, so
// that its end must not remove what the parent holds.
pid_t tableOwner = 0;

void removeAtEnd() {
  if (getpid() == tableOwner) liveMappings().removeAtEnd();
}

// Never destroyed: mappings let go of during exit still find it. Made with the first surface,
// when the process's orderly ends learn to remove what it holds.
LiveMappings& liveMappings() {
  static auto* mappings = [] {
    auto* table = new LiveMappings;
    tableOwner = getpid();
    std::atexit(removeAtEnd);
    std::at_quick_exit(removeAtEnd);
    return table;
  }();
  return *mappings;
}

}  // namespace

Surface Surface::create(const SurfaceLayout& layout) {
  layout.validate();
  const std::size_t size = kPixelsOffset + layout.allocationBytes;
  std::shared_ptr<SurfaceMapping> mapping;
  {
    // The registry stays locked until the surface is whole, so that no look-up meets a half-made
    // one. Every step leaves something a later sweep collects should this process die: first
    // the entry (its object missing), then the object (held by nobody) and its lifetime lock,
    // and only then its size.
    SurfaceRegistry registry;
    // Under the registry's lock, which the end takes before it removes what this process holds.
    if (liveMappings().isEnding()) {
      throw SurfaceError(SurfaceError::Code::kSystem, "No surface is made while the process ends");
    }
    // The surfaces this process holds stay held while the registry is locked: a mapping let go
    // meanwhile waits for the lock to drop its hold.
    const SurfaceRegistry::HeldIds heldHere = liveMappings().heldIds(registry.path());
    registry.collectAllUnheld(heldHere);
    std::string name;
    std::uint32_t id = 0;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      name = detail::randomSurfaceName();
      id = registry.add(name, heldHere);
      fd = shm_open(detail::sharedMemoryName(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0600);
      if (fd >= 0) break;
      const int error = errno;
      registry.removeEntry(id);
      if (error != EEXIST) throw SurfaceError::system("Creating a surface", error);
    }
    if (fd < 0) throw SurfaceError::system("Creating a surface", EEXIST);
    const std::string object = detail::sharedMemoryName(name);
    CreationGuard guard(registry, id, fd, object);
    lockByte(fd, kLifetimeLockByte, LockKind::kShared, false);

    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      throw SurfaceError::system("Sizing a surface", errno);
    }
    void* base = detail::mapObject(object, fd, size);
    if (base == MAP_FAILED) throw SurfaceError::system("Mapping a surface", errno);
    guard.mapped(base, size);

    {
      detail::FaultGuard headerGuard(static_cast<std::uint8_t*>(base), size);
      auto& header = *static_cast<SurfaceHeader*>(base);
      writeLayout(header, layout);
      header.id = id;
      magicOf(header).store(detail::kHeaderMagic, std::memory_order_release);
      if (headerGuard.faulted()) {
        throw SurfaceError(SurfaceError::Code::kTruncated,
                           "A new surface was cut short by another process");
      }
    }
    mapping = std::make_shared<SurfaceMapping>(
        fd, std::move(name), static_cast<std::uint8_t*>(base), size, id, layout, registry.path());
    guard.release();
    liveMappings().add(registry.path(), mapping);
  }
  // The memory is reserved now, so that a shortage is an error here instead of a fault on first
  // write, and only once the registry is free again: zeroing the pages is most of a creation's
  // time, and other threads and processes make and look up surfaces meanwhile. Nobody knows the
  // id yet; a surface that cannot have its memory goes again as any surface let go of.
  if (int error = posix_fallocate(mapping->fd(), 0, static_cast<off_t>(size)); error != 0) {
    mapping.reset();
    throw SurfaceError::system("Allocating a surface of " + std::to_string(size) + " bytes", error);
  }
  // Mapping all the pages in one call spares the first writer a fault on each. A kernel without
  // the call leaves that to the faults.
  madvise(&mapping->header(), size, MADV_POPULATE_WRITE);
  return Surface(std::move(mapping));
}

std::optional<Surface> Surface::lookup(std::uint32_t id) {
  SurfaceRegistry registry;
  std::optional<std::string> name = registry.entry(id);
  if (!name) return std::nullopt;
  // Held here already: the hold keeps the object alive. One cut short is opened anew below,
  // which reports it.
  if (std::shared_ptr<SurfaceMapping> live = liveMappings().find(registry.path(), id, *name);
      live && live->isIntact()) {
    return Surface(std::move(live));
  }
  const std::string object = detail::sharedMemoryName(*name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT) throw SurfaceError::system("Opening surface " + std::to_string(id), errno);
    registry.removeEntry(id);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    void* base = nullptr;
    std::size_t size = 0;
    ~Closer() {
      if (fd < 0) return;
      if (base != nullptr) munmap(base, size);
      close(fd);
    }
  } closer{fd};

  if (lockByte(fd, kLifetimeLockByte, LockKind::kExclusive, false)) {
    // Every process that held it has ended: the surface is gone.
    shm_unlink(object.c_str());
    registry.removeEntry(id);
    return std::nullopt;
  }
  lockByte(fd, kLifetimeLockByte, LockKind::kShared, false);

  struct stat st = {};
  if (fstat(fd, &st) != 0)
    throw SurfaceError::system("Opening surface " + std::to_string(id), errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (st.st_size < static_cast<off_t>(kPixelsOffset)) {
    throw SurfaceError(SurfaceError::Code::kCorrupt,
                       "Surface " + std::to_string(id) + " is corrupt");
  }
  void* base = detail::mapObject(object, fd, size);
  if (base == MAP_FAILED)
    throw SurfaceError::system("Mapping surface " + std::to_string(id), errno);
  closer.base = base;
  closer.size = size;

  // Another process may cut the object short while its header is read here.
  detail::FaultGuard headerGuard(static_cast<std::uint8_t*>(base), size);
  auto& header = *static_cast<SurfaceHeader*>(base);
  SurfaceLayout layout;
  bool sound =
      magicOf(header).load(std::memory_order_acquire) == detail::kHeaderMagic && header.id == id;
  if (sound) {
    try {
      layout = readLayout(header);
      layout.validate();
    } catch (const SurfaceError&) {
      sound = false;
    }
  }
  if (headerGuard.faulted()) {
    throw SurfaceError(SurfaceError::Code::kTruncated,
                       "Surface " + std::to_string(id) + " was cut short by another process");
  }
  if (!sound || kPixelsOffset + layout.allocationBytes > size) {
    throw SurfaceError(SurfaceError::Code::kCorrupt,
                       "Surface " + std::to_string(id) + " is corrupt");
  }
  closer.fd = -1;
  auto mapping =
      std::make_shared<SurfaceMapping>(fd, std::move(*name), static_cast<std::uint8_t*>(base), size,
                                       id, std::move(layout), registry.path());
  liveMappings().add(registry.path(), mapping);
  return Surface(std::move(mapping));
}

std::uint32_t Surface::id() const { return mapping_->id(); }

const SurfaceLayout& Surface::layout() const { return mapping_->layout(); }

std::uint8_t* Surface::baseAddress() const { return mapping_->pixels(); }

std::uint8_t* Surface::planeBaseAddress(std::size_t plane) const {
  const SurfaceLayout& layout = mapping_->layout();
  if (plane >= layout.planes.size()) return nullptr;
  return mapping_->pixels() + layout.planes[plane].offsetBytes;
}

std::optional<std::string> Surface::property(std::string_view name) const {
  PropertyLock lock(*mapping_);
  const SurfaceHeader::Property* entry = findProperty(mapping_->header(), name);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->value, entry->valueLength);
}

void Surface::setProperty(std::string_view name, std::string_view value) const {
  checkProperty(name, value);
  PropertyLock lock(*mapping_);
  SurfaceHeader& header = mapping_->header();
  storeProperty(header, findProperty(header, name), name, value);
}

std::string Surface::setPropertyIfAbsent(std::string_view name, std::string_view value) const {
  checkProperty(name, value);
  PropertyLock lock(*mapping_);
  SurfaceHeader& header = mapping_->header();
  if (const SurfaceHeader::Property* entry = findProperty(header, name)) {
    return std::string(entry->value, entry->valueLength);
  }
  storeProperty(header, nullptr, name, value);
  return std::string(value);
}

void Surface::checkIntact() const { mapping_->checkIntact(); }

bool Surface::isIntact() const noexcept { return mapping_->isIntact(); }

void Surface::lockForReading() const { mapping_->lockForReading(); }
void Surface::unlockForReading() const { mapping_->unlockForReading(); }
void Surface::lockForWriting() const { mapping_->lockForWriting(); }
void Surface::unlockForWriting() const { mapping_->unlockForWriting(); }

}  // namespace platform::surface
