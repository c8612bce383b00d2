/*
 * Walks a folder tree and hands the paths whose last name matches to a callback, at most one batch
 * per folder. walkFileNames() opens the root and Walk::folder() recurses, a folder's own batch
 * going out before those of its sub-folders. Each sub-folder is opened relative to its parent's
 * descriptor, so the parents stay open until the recursion returns.
 */
#include "platform/files/FileNameWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform::files {

namespace {

// Deeper folders are not entered: one descriptor stays open per level.
constexpr int kMaxDepth = 256;

struct Walk {
  const std::function<bool(const std::string&)>& matches;
  const std::function<void(std::vector<std::string>)>& onBatch;
  const std::function<bool()>& isStopped;

  // Takes over `fd` (a folder).
  void folder(int fd, const std::string& path, int depth) {
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns `fd` and closedir() closes it; on failure it is still ours to
    // close.
    if (!dir) {
      ::close(fd);
      return;
    }
    std::vector<std::string> batch;
    std::vector<std::string> children;  // names of the sub-folders
    while (dirent* entry = ::readdir(dir)) {
      if (isStopped()) break;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (matches(name)) batch.push_back(join(path, name));
      bool isFolder = entry->d_type == DT_DIR;
      // Some file systems leave the type out. A link is examined itself, not its target, so it
      // does not count as a folder.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        isFolder =
            ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      if (isFolder) children.emplace_back(name);
    }
    // A batch cut short by a stop is dropped.
    if (!batch.empty() && !isStopped()) onBatch(std::move(batch));
    for (const auto& name : children) {
      if (isStopped() || depth >= kMaxDepth) break;
      // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
      int child =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) folder(child, join(path, name), depth + 1);
    }
    ::closedir(dir);
  }

  static std::string join(const std::string& path, const std::string& name) {
    // "/" and "etc" give "/etc", not "//etc".
    return path + (path.ends_with('/') ? "" : "/") + name;
  }
};

}  // namespace

bool walkFileNames(const std::filesystem::path& root,
                   const std::function<bool(const std::string& name)>& matches,
                   const std::function<void(std::vector<std::string> paths)>& onBatch,
                   const std::function<bool()>& isStopped) {
  int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a root that cannot be opened gives false; a stopped walk still gives true.
  if (rootFd < 0) return false;
  Walk{matches, onBatch, isStopped}.folder(rootFd, root.string(), 0);
  return true;
}

}  // namespace platform::files
