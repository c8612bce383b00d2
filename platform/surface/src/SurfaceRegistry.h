// SurfaceRegistry: the user's table from surface ids to shared memory names, held locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::surface::detail {

// The folder (see Surface.h) holds one file per id, named by the id in decimal, whose content
// is the 32 hexadecimal digits of the surface's memory object name, and a file "lock" whose
// flock guards every change and every look-up. An object of this class holds that lock from
// construction to destruction. Not thread-safe; one per operation.
class SurfaceRegistry {
 public:
  // Ids, ascending, whose surfaces the calling process holds: they are taken and cannot be
  // collected, so the sweeps pass them by without opening anything.
  using HeldIds = std::vector<std::uint32_t>;

  // Opens the folder (making it when it does not exist) and waits for its lock. Throws
  // SurfaceError when the folder is not the user's own or cannot be opened.
  SurfaceRegistry();
  // The same for the registry `folder`: the one a surface was made or found in.
  explicit SurfaceRegistry(std::string folder);
  ~SurfaceRegistry();
  SurfaceRegistry(const SurfaceRegistry&) = delete;
  SurfaceRegistry& operator=(const SurfaceRegistry&) = delete;

  // The folder, as the environment named it when this object was made (or as given).
  const std::string& path() const { return path_; }

  // The name registered under `id`. An entry whose content is not a name is dropped.
  std::optional<std::string> entry(std::uint32_t id);
  void removeEntry(std::uint32_t id);

  // Registers `name` under the lowest id that is free, first dropping entries whose surface is
  // gone, and returns the id. Throws SurfaceError.
  std::uint32_t add(const std::string& name, const HeldIds& heldHere = {});

  // Drops every entry whose surface no process holds any more, and its memory object: those of
  // processes that ended without letting go, whatever their ids. Returns how many.
  std::size_t collectAllUnheld(const HeldIds& heldHere = {});

  // Removes the memory object and the entry of a surface that no process holds any more.
  // False (and nothing changed) when some process still holds it.
  bool collectIfUnheld(std::uint32_t id, const std::string& name);

 private:
  bool tryCreate(std::uint32_t id, const std::string& name);

  std::string path_;
  int folderFd_ = -1;
  int lockFd_ = -1;
};

// "/tesserine-surface-<name>": the memory object's name for shm_open.
std::string sharedMemoryName(const std::string& name);
// 32 lower-case hexadecimal digits of 128 bits from the system's random source.
std::string randomSurfaceName();

}  // namespace platform::surface::detail
