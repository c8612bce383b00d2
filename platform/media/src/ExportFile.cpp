#include "platform/media/ExportFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/files/FileError.h"
#include "platform/files/RandomLetters.h"
#include "platform/files/SameFile.h"
#include "platform/media/PlatformError.h"

namespace platform::media {

namespace {

constexpr int kAttempts = 16;
constexpr mode_t kFileMode = 0666;  // less the umask, as for any file the user makes

std::string folderOf(const std::string& targetPath) {
  std::string folder = std::filesystem::path(targetPath).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A named temporary file of this process for `targetPath`: the creator's id lets a later export
// tell whether it is stale.
std::string namedPathBeside(const std::string& targetPath, const std::string& infix,
                            const std::string& suffix) {
  std::string letters;
  try {
    letters = files::randomFileLetters();
  } catch (const files::FileError& error) {
    throw PlatformError::posix(error.code(), "getrandom");
  }
  return fixedTemporaryPathBeside(targetPath,
                                  infix + "-" + std::to_string(::getpid()) + "-" + letters, suffix);
}

// The process id in `middle` ("<pid>-<12 random letters and digits>"), or 0.
pid_t creatorOf(std::string_view middle) {
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return 0;
  const std::string_view letters = middle.substr(dash + 1);
  if (letters.size() != files::kRandomFileLetters) return 0;
  for (char c : letters) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
  }
  long long pid = 0;
  for (char c : middle.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Whether process `pid` may still be at work: anything but "no such process" counts as alive.
bool mayBeAlive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

ExportFile::ExportFile(int fd, std::string targetPath, std::string temporaryPath, std::string infix,
                       std::string suffix)
    : fd_(fd),
      targetPath_(std::move(targetPath)),
      temporaryPath_(std::move(temporaryPath)),
      infix_(std::move(infix)),
      suffix_(std::move(suffix)) {}

ExportFile ExportFile::createBeside(const std::string& targetPath, const std::string& infix,
                                    const std::string& suffix, Naming naming) {
  removeStaleBeside(targetPath, infix, suffix);
  if (naming == Naming::kUnnamedWherePossible) {
    int fd = ::open(folderOf(targetPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      // The lock keeps the name it gets for a moment while moved into place from a sweep.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return ExportFile(fd, targetPath, "", infix, suffix);
    }
    // Any failure (a file system without unnamed files, a folder that is not there) takes the
    // named road, which reports what is wrong with the folder.
  }
  int lastError = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = namedPathBeside(targetPath, infix, suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX | LOCK_NB);
      return ExportFile(fd, targetPath, std::move(path), infix, suffix);
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  throw PlatformError::posix(lastError, fixedTemporaryPathBeside(targetPath, infix, suffix));
}

ExportFile::ExportFile(ExportFile&& other) noexcept
    : fd_(other.fd_),
      targetPath_(std::move(other.targetPath_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      infix_(std::move(other.infix_)),
      suffix_(std::move(other.suffix_)),
      moved_(other.moved_) {
  other.fd_ = -1;
  other.temporaryPath_.clear();
}

ExportFile& ExportFile::operator=(ExportFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    targetPath_ = std::move(other.targetPath_);
    temporaryPath_ = std::move(other.temporaryPath_);
    infix_ = std::move(other.infix_);
    suffix_ = std::move(other.suffix_);
    moved_ = other.moved_;
    other.fd_ = -1;
    other.temporaryPath_.clear();
  }
  return *this;
}

ExportFile::~ExportFile() { close(); }

void ExportFile::close() noexcept {
  // The name goes while the lock is still held, so that no sweep can take a file of the same
  // name for a stale one.
  if (!moved_ && !temporaryPath_.empty()) removeFile(temporaryPath_);
  temporaryPath_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ExportFile::prepareMove() {
  if (moved_ || fd_ < 0) throw PlatformError::posix(EBADF, targetPath_);
  if (!temporaryPath_.empty()) return;
  // A name of the named road (rename replaces a file at the target in one step; linkat would
  // not).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::string staged;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    staged = namedPathBeside(targetPath_, infix_, suffix_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, staged.c_str(), AT_EMPTY_PATH) == 0)) {
      error = 0;
    } else {
      error = errno;
    }
  }
  if (error != 0) throw PlatformError::posix(error, targetPath_);
  temporaryPath_ = std::move(staged);
}

void ExportFile::moveIntoPlace() {
  prepareMove();
  if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    throw PlatformError::posix(errno, targetPath_);
  }
  temporaryPath_.clear();
  moved_ = true;
}

int ExportFile::removeStaleBeside(const std::string& targetPath, const std::string& infix,
                                  const std::string& suffix) noexcept {
  const std::string prefix = "." + std::filesystem::path(targetPath).stem().string() + infix + "-";
  int folder = ::open(folderOf(targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
      continue;
    }
    const pid_t creator =
        creatorOf(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (creator == 0 || mayBeAlive(creator)) continue;
    // Nobody holding its lock also covers a creator in another process-id namespace.
    int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(folder, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

// The folder `targetPath` is made in, and whether this user may make and remove names in it.
void checkExportFolder(const std::string& targetPath) {
  const std::string folder = folderOf(targetPath);
  auto refuse = [&](int error) {
    throw PlatformError(
        "posix", error,
        folder + ": " + std::strerror(error) + " (the folder of " + targetPath + ")");
  };
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) refuse(errno);
  if (!S_ISDIR(info.st_mode)) refuse(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) refuse(errno);
}

void checkExportTarget(const std::string& targetPath) {
  struct stat info;
  if (::stat(targetPath.c_str(), &info) != 0) {
    const int error = errno;
    // Nothing there (or a link that leads nowhere, which the move replaces): the folder decides.
    if (error != ENOENT) throw PlatformError::posix(error, targetPath);
    checkExportFolder(targetPath);
    return;
  }
  if (S_ISDIR(info.st_mode)) throw PlatformError::posix(EISDIR, targetPath);
  if (!S_ISREG(info.st_mode)) {
    throw PlatformError("posix", ENOTSUP, targetPath + ": not a regular file");
  }
  // A file whose mode grants nobody write is kept whoever runs the export: root's capabilities
  // pass every access check, so the mode itself is looked at.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw PlatformError::posix(EACCES, targetPath);
  }
  // Otherwise the effective ids and capabilities, as the open and rename that follow use them.
  if (::faccessat(AT_FDCWD, targetPath.c_str(), W_OK, AT_EACCESS) != 0) {
    throw PlatformError::posix(errno, targetPath);
  }
  checkExportFolder(targetPath);
}

std::optional<std::string> inputNamedByOutput(const std::string& outputPath,
                                              const std::vector<std::string>& inputPaths) {
  for (const std::string& input : inputPaths) {
    if (platform::files::sameFile(outputPath, input)) return input;
  }
  return std::nullopt;
}

void moveAllIntoPlace(const std::vector<ExportFile*>& files) {
  for (const ExportFile* file : files) {
    if (file != nullptr) checkExportTarget(file->targetPath());
  }
  for (ExportFile* file : files) {
    if (file != nullptr) file->prepareMove();
  }
  for (ExportFile* file : files) {
    if (file != nullptr) file->moveIntoPlace();
  }
}

std::string fixedTemporaryPathBeside(const std::string& targetPath, const std::string& infix,
                                     const std::string& suffix) {
  const std::filesystem::path target(targetPath);
  const std::string name = "." + target.stem().string() + infix + suffix;
  return (target.parent_path() / name).string();
}

void removeFile(const std::string& path) noexcept {
  if (path.empty()) return;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  ::unlink(path.c_str());
}

std::int64_t fileSizeOrZero(const std::string& path) noexcept {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace platform::media
