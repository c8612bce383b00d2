#include "audio_render/RenderFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include "audio_render/AudioRenderError.h"

namespace audio_render {

namespace fs = std::filesystem;
using platform::media::PlatformError;

std::vector<float> interleaved(const audio_chain::PCMBuffer& buffer) {
  const size_t n = static_cast<size_t>(buffer.frames());
  std::vector<float> out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = buffer.left[i];
    out[2 * i + 1] = buffer.right[i];
  }
  return out;
}

void writeAll(int fd, const void* data, size_t size, const std::string& path) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::posix(errno, path);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

namespace {

// The absolute, lexically normal form of a path, with the links of its longest existing prefix
// resolved (a folder that does not exist yet keeps its remaining names).
fs::path resolved(const std::string& path) {
  fs::path p = fs::absolute(path).lexically_normal();
  fs::path rest;
  while (!p.empty()) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (!ec) return (real / rest).lexically_normal();
    if (p == p.root_path()) break;
    rest = p.filename() / rest;
    p = p.parent_path();
  }
  return fs::absolute(path).lexically_normal();
}

bool endsWith(const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const auto& part : folder) {
    if (!part.empty() && part != "/") parts.push_back(part.string());
  }
  const size_t n = std::min(parts.size(), names.size());
  if (n != names.size()) return false;
  return std::equal(names.begin(), names.end(), parts.end() - static_cast<std::ptrdiff_t>(n));
}

bool isLinkToAFile(const std::string& path) {
  struct stat own, target;
  return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode) &&
         ::stat(path.c_str(), &target) == 0;
}

std::string folderOf(const std::string& path) {
  fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Whether the path's last name can be a file's: not empty (a path ending in "/" names its
// folder), ".", or "..".
bool namesAFile(const std::string& path) {
  const std::string name = nameOf(path);
  return !name.empty() && name != "." && name != "..";
}

// The folder of `path`, opened, after checking that what was opened (its real path, read back
// from the descriptor) is a render cache folder; the file itself must not be a link to a file.
// Every later access goes through this descriptor, so a folder swapped after the check is
// never used.
FileDescriptor openCacheFolder(const std::string& path) {
  if (isLinkToAFile(path) || !namesAFile(path)) {
    throw AudioRenderError::outputNotInCache(path);
  }
  FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw AudioRenderError::outputNotInCache(path);
    throw PlatformError::posix(errno, folderOf(path));
  }
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(folder.get());
  const ssize_t n = ::readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0) throw PlatformError::posix(errno, folderOf(path));
  if (!endsWith(fs::path(std::string(real, static_cast<size_t>(n))), kRenderCacheFolder)) {
    throw AudioRenderError::outputNotInCache(path);
  }
  return folder;
}

int openAt(int folder, const std::string& name, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Reads up to `size` bytes from the descriptor's position.
std::string readHead(int fd, size_t size) {
  std::string head(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, head.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head;
}

// Whether the descriptor's file is an empty regular file that still has a name (a render whose
// magic failed removes the file it made).
bool isEmptyRegularFile(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink > 0;
}

}  // namespace

bool ReadonlyFS::isInFolder(const std::string& path, const std::vector<std::string>& names) {
  if (isLinkToAFile(path) || !namesAFile(path)) return false;
  return endsWith(resolved(folderOf(path)), names);
}

bool ReadonlyFS::isSameFile(const std::string& a, const std::string& b) {
  return platform::media::inputNamedByOutput(b, {a}).has_value();
}

FileDescriptor ReadonlyFS::openForReading(const std::string& path, std::string_view head) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw PlatformError::posix(errno, path);
  if (readHead(fd.get(), head.size()) != head) throw AudioRenderError::notAPartFile(path);
  return fd;
}

std::optional<int64_t> ReadonlyFS::fileSize(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw PlatformError::posix(errno, path);
  }
  return static_cast<int64_t>(info.st_size);
}

void UnsafeReadWriteFS::makeFolderIfMissing(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw PlatformError::posix(ec.value(), folder);
}

FileDescriptor UnsafeReadWriteFS::openPartFile(const std::string& path, std::string_view magic) {
  FileDescriptor folder = openCacheFolder(path);
  const std::string name = nameOf(path);
  // flock, not fcntl: its lock belongs to the open file, so a second open in this process
  // conflicts as one in another process does.
  auto lock = [&](FileDescriptor& fd) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throw AudioRenderError::partFileInUse(path);
      throw PlatformError::posix(errno, path);
    }
  };
  FileDescriptor created(openAt(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (created.get() >= 0) {
    lock(created);
    try {
      writeAll(created.get(), magic.data(), magic.size(), path);
    } catch (...) {
      // A file without its magic (a full disk) would read as no part file of ours and block
      // the output for good: the file this call made goes again.
      ::unlinkat(folder.get(), name.c_str(), 0);
      throw;
    }
    return created;
  }
  if (errno != EEXIST) throw PlatformError::posix(errno, path);
  FileDescriptor existing(openAt(folder.get(), name, O_RDWR));
  if (existing.get() < 0) throw PlatformError::posix(errno, path);
  lock(existing);
  const std::string head = readHead(existing.get(), magic.size());
  if (head.empty() && isEmptyRegularFile(existing.get())) {
    // An empty file is a part file that never got its magic (created before a full disk or a
    // kill): it holds nothing, and the render starts it over.
    if (::lseek(existing.get(), 0, SEEK_SET) < 0) throw PlatformError::posix(errno, path);
    try {
      writeAll(existing.get(), magic.data(), magic.size(), path);
    } catch (...) {
      // Empty again, not the start of a magic, so that the next render starts it over too.
      static_cast<void>(::ftruncate(existing.get(), 0));
      throw;
    }
    return existing;
  }
  if (head != magic) throw AudioRenderError::notAPartFile(path);
  return existing;
}

PendingFile UnsafeReadWriteFS::createPendingFile(const std::string& path) {
  FileDescriptor folder = openCacheFolder(path);
  const std::string name = nameOf(path);
  struct stat existing;
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    throw AudioRenderError::outputExists(path);
  }
  if (errno != ENOENT) throw PlatformError::posix(errno, path);
  FileDescriptor unnamed(openAt(folder.get(), ".", O_RDWR | O_TMPFILE, 0644));
  if (unnamed.get() >= 0) return PendingFile(std::move(folder), std::move(unnamed), path, name, {});
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw PlatformError::posix(errno, path);
  }
  // A file system without unnamed files: a hidden name of this process, removed unless linked.
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++) + ".rendering";
    FileDescriptor named(openAt(folder.get(), temporary, O_RDWR | O_CREAT | O_EXCL, 0644));
    if (named.get() >= 0) {
      return PendingFile(std::move(folder), std::move(named), path, name, temporary);
    }
    if (errno != EEXIST) throw PlatformError::posix(errno, path);
  }
}

PendingFile::~PendingFile() {
  if (!temporaryName_.empty()) ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
}

void PendingFile::commit() {
  if (::fsync(file_.get()) != 0) throw PlatformError::posix(errno, path_);
  int linked = -1;
  if (temporaryName_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    linked = ::linkat(AT_FDCWD, self.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc mounted, the descriptor itself (which needs CAP_DAC_READ_SEARCH).
    if (linked != 0 && errno == ENOENT) {
      linked = ::linkat(file_.get(), "", folder_.get(), name_.c_str(), AT_EMPTY_PATH);
    }
  } else {
    linked = ::linkat(folder_.get(), temporaryName_.c_str(), folder_.get(), name_.c_str(), 0);
  }
  if (linked != 0) {
    if (errno == EEXIST) throw AudioRenderError::outputExists(path_);
    throw PlatformError::posix(errno, path_);
  }
  if (!temporaryName_.empty()) {
    ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
    temporaryName_.clear();
  }
}

void UnsafeReadWriteFS::unlinkIfStartsWith(std::string_view magic, const std::string& path) {
  FileDescriptor folder = openCacheFolder(path);
  const std::string name = nameOf(path);
  if (fs::path(name).extension() != ".part") throw AudioRenderError::notAPartFile(path);
  FileDescriptor fd(openAt(folder.get(), name, O_RDONLY));
  if (fd.get() < 0) throw PlatformError::posix(errno, path);
  if (readHead(fd.get(), magic.size()) != magic) throw AudioRenderError::notAPartFile(path);
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    throw AudioRenderError::notDeleted(path, errno);
  }
}

}  // namespace audio_render
