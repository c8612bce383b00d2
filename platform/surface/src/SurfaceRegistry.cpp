/*
 * Keeps one small file per surface id in a folder, each holding the name of that surface's shared
 * memory object. The constructor takes a blocking flock on the folder's "lock" file and the
 * destructor releases it, so every method runs while other users of the same folder wait. Adding
 * claims the lowest id it can, while the sweeps test the lifetime lock on each memory object to
 * tell live surfaces from abandoned ones. Both read names through the same checked path, which
 * drops malformed entries on the way.
 */
#include "SurfaceRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/surface/SurfaceError.h>

#include "FileLock.h"
#include "SurfaceHeader.h"

namespace platform::surface::detail {
namespace {

constexpr std::size_t kNameLength = 32;

std::string registryPath() {
  // A variable that is set but empty counts as unset, so the choice moves on to the next location.
  if (const char* path = std::getenv("TESSERINE_SURFACE_REGISTRY"); path != nullptr && *path) {
    return path;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    return std::string(runtime) + "/tesserine-surfaces";
  }
  return "/dev/shm/tesserine-surfaces-" + std::to_string(geteuid());
}

bool isName(std::string_view text) {
  if (text.size() != kNameLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Opens the folder without following a link and checks that it is ours alone.
int openFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SurfaceError::system("Making the surface registry " + path, errno);
  }
  const std::string rule = " must be a folder of mode 0700 owned by this user";
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // With O_DIRECTORY and O_NOFOLLOW together a symbolic link may be refused with ENOTDIR or ELOOP,
  // and ENOTDIR also covers a plain file. The lstat only picks the clearer message; errno is saved
  // first because lstat may overwrite it.
  if (fd < 0) {
    const int error = errno;
    struct stat link = {};
    if ((error == ENOTDIR || error == ELOOP) && lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      throw SurfaceError(SurfaceError::Code::kRegistryUnsafe,
                         "The surface registry " + path + " is a symbolic link; it" + rule);
    }
    throw SurfaceError::system("Opening the surface registry " + path, error);
  }
  struct stat st = {};
  // Checked on the open descriptor, so the answer concerns the very folder used from here on, even
  // if the path is renamed meanwhile. The mkdir above accepts an existing folder, whose owner and
  // mode may be anything.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    throw SurfaceError(SurfaceError::Code::kRegistryUnsafe, "The surface registry " + path + rule);
  }
  return fd;
}

}  // namespace

std::string sharedMemoryName(const std::string& name) { return "/tesserine-surface-" + name; }

std::string randomSurfaceName() {
  unsigned char bits[16];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until all 16 are filled.
  while (filled < sizeof bits) {
    ssize_t n = getrandom(bits + filled, sizeof bits - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SurfaceError::system("Drawing a surface name", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char b : bits) {
    // High half first: byte 0xa7 becomes "a7", so 16 bytes give the 32 digits that isName demands.
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 15]);
  }
  return name;
}

SurfaceRegistry::SurfaceRegistry() : SurfaceRegistry(registryPath()) {}

SurfaceRegistry::SurfaceRegistry(std::string folder) : path_(std::move(folder)) {
  const std::string& path = path_;
  folderFd_ = openFolder(path);
  lockFd_ = openat(folderFd_, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The destructor does not run when a constructor throws, so each failure from here on closes by
  // hand what is already open.
  if (lockFd_ < 0) {
    int error = errno;
    close(folderFd_);
    throw SurfaceError::system("Opening the surface registry's lock in " + path, error);
  }
  while (flock(lockFd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    close(lockFd_);
    close(folderFd_);
    throw SurfaceError::system("Locking the surface registry " + path, error);
  }
}

SurfaceRegistry::~SurfaceRegistry() {
  close(lockFd_);  // drops the flock
  close(folderFd_);
}

std::optional<std::string> SurfaceRegistry::entry(std::uint32_t id) {
  const std::string file = std::to_string(id);
  int fd = openat(folderFd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SurfaceError::system("Reading surface entry " + file, errno);
  }
  // One byte longer than a name, so that an overlong file reads as 33 bytes and fails isName
  // instead of passing as its first 32.
  char buffer[kNameLength + 1];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) throw SurfaceError::system("Reading surface entry " + file, errno);
  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (!isName(text)) {
    // Left by a writer that died half-way: nothing can be found through it.
    removeEntry(id);
    return std::nullopt;
  }
  return std::string(text);
}

void SurfaceRegistry::removeEntry(std::uint32_t id) {
  unlinkat(folderFd_, std::to_string(id).c_str(), 0);
}

bool SurfaceRegistry::tryCreate(std::uint32_t id, const std::string& name) {
  const std::string file = std::to_string(id);
  // O_EXCL makes creating the file the test for a free id: an existing entry gives EEXIST and is
  // left untouched.
  int fd =
      openat(folderFd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw SurfaceError::system("Registering surface " + file, errno);
  }
  ssize_t n;
  do {
    n = write(fd, name.data(), name.size());
  } while (n < 0 && errno == EINTR);
  int error = errno;
  close(fd);
  // A partly written entry is taken back at once. A short write sets no errno, so it is reported
  // as ENOSPC.
  if (n != static_cast<ssize_t>(name.size())) {
    unlinkat(folderFd_, file.c_str(), 0);
    throw SurfaceError::system("Registering surface " + file, n < 0 ? error : ENOSPC);
  }
  return true;
}

bool SurfaceRegistry::collectIfUnheld(std::uint32_t id, const std::string& name) {
  const std::string object = sharedMemoryName(name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  // An entry whose object no longer exists leads nowhere; it is dropped and counts as collected.
  if (fd < 0) {
    if (errno != ENOENT) throw SurfaceError::system("Opening surface " + std::to_string(id), errno);
    removeEntry(id);
    return true;
  }
  bool unheld = false;
  try {
    // Holders keep a shared lock on this byte, so an exclusive one is granted without waiting only
    // when nobody holds the surface.
    unheld = lockByte(fd, kLifetimeLockByte, LockKind::kExclusive, false);
  } catch (...) {
    close(fd);
    throw;
  }
  if (unheld) {
    // Object before entry, as in SurfaceMapping::removeIfLastHolder: dying in between leaves an
    // entry that the ENOENT branch above clears later. The descriptor, and the exclusive lock with
    // it, stays open until both are gone.
    shm_unlink(object.c_str());
    removeEntry(id);
  }
  close(fd);
  return unheld;
}

std::size_t SurfaceRegistry::collectAllUnheld(const HeldIds& heldHere) {
  // The ids first: entries are removed while the listing is closed.
  std::vector<std::uint32_t> ids;
  int listingFd = openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) throw SurfaceError::system("Listing the surface registry", errno);
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) {
    int error = errno;
    close(listingFd);
    throw SurfaceError::system("Listing the surface registry", error);
  }
  while (const dirent* file = readdir(listing)) {
    const std::string_view text = file->d_name;
    // The largest id, 4294967295, has ten digits, and ten digits cannot overflow the 64-bit sum
    // below. Names with a leading zero are passed over because entries are written without one:
    // "07" would otherwise lead to the file "7".
    if (text.empty() || text.size() > 10 || text.front() == '0') continue;
    std::uint64_t id = 0;
    bool digits = true;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The binary search relies on heldHere being in ascending order. Names such as "lock" fall out
    // through the digits flag, whatever number they added up to.
    if (digits && id >= 1 && id <= std::numeric_limits<std::uint32_t>::max() &&
        !std::binary_search(heldHere.begin(), heldHere.end(), static_cast<std::uint32_t>(id))) {
      ids.push_back(static_cast<std::uint32_t>(id));
    }
  }
  closedir(listing);
  std::size_t collected = 0;
  for (std::uint32_t id : ids) {
    try {
      std::optional<std::string> name = entry(id);
      if (name && collectIfUnheld(id, *name)) ++collected;
    } catch (const SurfaceError&) {
      // An entry that cannot be read now is left to a later sweep.
    }
  }
  return collected;
}

std::uint32_t SurfaceRegistry::add(const std::string& name, const HeldIds& heldHere) {
  // Ids and heldHere both ascend, so one cursor walks the list once. With {1, 3} held here and 2
  // held by another process, 1 is skipped, 2 fails collection, 3 is skipped and 4 is returned.
  auto held = heldHere.begin();
  // The counter is 64 bits wide so that it can pass the largest 32-bit id and end the loop instead
  // of wrapping to 0.
  for (std::uint64_t id = 1; id <= std::numeric_limits<std::uint32_t>::max(); ++id) {
    const auto candidate = static_cast<std::uint32_t>(id);
    while (held != heldHere.end() && *held < candidate) ++held;
    if (held != heldHere.end() && *held == candidate) continue;
    if (tryCreate(candidate, name)) return candidate;
    std::optional<std::string> existing = entry(candidate);
    // No name means that entry() found the file missing or dropped it as malformed. Then, as after
    // a successful collection, the id is free and is tried once more.
    if (existing && !collectIfUnheld(candidate, *existing)) continue;
    if (tryCreate(candidate, name)) return candidate;
  }
  throw SurfaceError(SurfaceError::Code::kNoFreeId, "Every surface id is in use");
}

}  // namespace platform::surface::detail
