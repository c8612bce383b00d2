#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "Beneath.h"
#include "platform/files/FileError.h"

namespace platform::files::detail {
namespace {

// As many links as the kernel follows on one lookup.
constexpr int kMaxLinks = 40;

// The components of `path` in order; "" stands for a trailing separator.
void pushComponents(const std::filesystem::path& path, std::deque<std::string>& into) {
  std::deque<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  into.insert(into.begin(), parts.begin(), parts.end());
}

bool onlyDots(const std::deque<std::string>& rest) {
  for (const auto& part : rest) {
    if (!part.empty() && part != ".") return false;
  }
  return true;
}

class Walk {
 public:
  Walk(int folderFd, const std::filesystem::path& relative, int flags)
      : folderFd_(folderFd), flags_(flags | O_CLOEXEC) {
    if (relative.empty()) throw FileError::system(ENOENT);
    if (relative.has_root_directory() || relative.has_root_name()) {
      throw FileError::outsideFolder();
    }
    pushComponents(relative, pending_);
  }

  FileDescriptor run() {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        if (entered_.empty()) throw FileError::outsideFolder();
        entered_.pop_back();
        continue;
      }
      if (onlyDots(pending_)) {
        // The last component; a trailing separator asks for a directory, as the kernel does.
        const int flags = flags_ | O_NOFOLLOW | (pending_.empty() ? 0 : O_DIRECTORY);
        const int fd = ::openat(current(), name.c_str(), flags);
        if (fd >= 0) return FileDescriptor(fd);
        const int err = errno;
        if (err == ELOOP && spliceLink(name)) continue;
        throw FileError::system(err);
      }
      const int fd =
          ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        entered_.emplace_back(fd);
        continue;
      }
      const int err = errno;
      if ((err == ENOTDIR || err == ELOOP) && spliceLink(name)) continue;
      throw FileError::system(err);
    }
    // Every component was "." or "..": the path names the folder or one entered on the way.
    const int fd = ::openat(current(), ".", flags_);
    if (fd < 0) throw FileError::system(errno);
    return FileDescriptor(fd);
  }

 private:
  int current() const { return entered_.empty() ? folderFd_ : entered_.back().get(); }

  // When `name` in the current folder is a symbolic link, puts its target's components before
  // the rest and returns true; false when it is no link.
  bool spliceLink(const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(current(), name.c_str(), target.data(), target.size());
      if (n < 0) {
        if (errno == EINVAL) return false;
        throw FileError::system(errno);
      }
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (++links_ > kMaxLinks) throw FileError::system(ELOOP);
    if (target.empty()) throw FileError::system(ENOENT);
    const std::filesystem::path link(target);
    if (link.has_root_directory() || link.has_root_name()) throw FileError::outsideFolder();
    pushComponents(link, pending_);
    return true;
  }

  const int folderFd_;
  const int flags_;
  std::deque<std::string> pending_;
  std::vector<FileDescriptor> entered_;  // the folders below folderFd_ on the way, in order
  int links_ = 0;
};

}  // namespace

FileDescriptor openBeneathByWalk(int folderFd, const std::filesystem::path& relative, int flags) {
  return Walk(folderFd, relative, flags).run();
}

}  // namespace platform::files::detail
