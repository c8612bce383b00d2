#include "platform/files/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/files/FileError.h"
#include "platform/files/RandomLetters.h"

namespace platform::files {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "<path>: <the system's reason>".
FileError failure(int error, const fs::path& path) {
  return FileError::system(error, path.string() + ": " + std::generic_category().message(error));
}

FileError refusal(const fs::path& path, const std::string& why) {
  return FileError::system(EPERM, path.string() + ": " + why);
}

// Why the folder open at `fd` is not one of this user's own that only this user may change;
// empty when it is.
std::string untrustedBecause(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return "it cannot be examined";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid()) {
    return "it belongs to user " + std::to_string(info.st_uid) + ", not to this user";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write in it";
  return {};
}

// Takes what stands at `name` in the checked folder `parent` out of the way: a link or a file
// is removed, a folder moved aside.
void clearAway(int parent, const std::string& name, const fs::path& path) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw failure(errno, path);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw failure(errno, path);
    }
    return;
  }
  const std::string aside = "." + name + ".untrusted-" + randomFileLetters();
  if (::renameat(parent, name.c_str(), parent, aside.c_str()) != 0) {
    throw failure(errno, path);
  }
}

// The folder `name` in `parent`, made where missing and opened without following a link; or
// none, with `why` saying why it cannot be taken.
FileDescriptor openElement(int parent, const std::string& name, const fs::path& path,
                           std::string& why) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw failure(errno, path);
  }
  FileDescriptor folder(::openat(parent, name.c_str(), kFolderFlags));
  if (!folder.isOpen()) {
    const int error = errno;
    if (error != ELOOP && error != ENOTDIR) throw failure(error, path);
    struct stat found {};
    const bool isLink =
        ::fstatat(parent, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode);
    why = isLink ? "it is a symbolic link" : "it is not a folder";
    return folder;
  }
  struct stat info {};
  why = untrustedBecause(folder.get(), info);
  if (!why.empty()) return FileDescriptor();
  // Nobody else could have changed it; nobody else reads the caches either.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
    throw failure(errno, path);
  }
  return folder;
}

bool isSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

FileDescriptor openOwnFolders(const fs::path& base, const std::vector<std::string>& names) {
  FileDescriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.isOpen()) throw failure(errno, base);
  fs::path path = base;
  bool isShared = true;  // `current` is the base, which others may write in
  for (const std::string& name : names) {
    path /= name;
    if (!isSingleComponent(name)) throw refusal(path, "not a single folder name");
    std::string why;
    FileDescriptor next = openElement(current.get(), name, path, why);
    if (!next.isOpen()) {
      if (isShared) throw refusal(path, why);
      clearAway(current.get(), name, path);
      next = openElement(current.get(), name, path, why);
      if (!next.isOpen()) throw refusal(path, why);
    }
    current = std::move(next);
    isShared = false;
  }
  return current;
}

fs::path temporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

UserCacheFolder userCacheFolder(const std::string& name) {
  const fs::path base = temporaryFolder();
  const std::string own = "tesserine-" + std::to_string(::getuid());
  UserCacheFolder result;
  try {
    openOwnFolders(base, {own, name});
    result.path = base / own / name;
    return result;
  } catch (const FileError& error) {
    result.whyNotShared = error.what();
  }
  // One private folder per process; made again when it has gone (or was changed).
  static std::mutex lock;
  static fs::path privateFolder;  // guarded by lock
  std::lock_guard guard(lock);
  if (!privateFolder.empty() && privateFolder.parent_path() == base) {
    try {
      openOwnFolders(base, {privateFolder.filename().string(), name});
      result.path = privateFolder / name;
      return result;
    } catch (const FileError&) {
      privateFolder.clear();
    }
  }
  std::string pattern = (base / (own + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw failure(errno, base);
  const fs::path made = pattern;
  openOwnFolders(base, {made.filename().string(), name});
  privateFolder = made;
  result.path = made / name;
  return result;
}

}  // namespace platform::files
