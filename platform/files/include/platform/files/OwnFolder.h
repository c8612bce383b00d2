// OwnFolder: folders of this user's own for caches kept under a shared folder (the temporary
// folder), opened so that no other user can make a cache write through a link or into a folder
// of theirs.
//
//   UserCacheFolder cache = userCacheFolder("camera-matte");  // $TMPDIR/tesserine-<uid>/...
//   if (!cache.whyNotShared.empty()) log("caching in " + cache.path.string() + ": " + ...);
//
// Every element is opened below the descriptor of the one before it (openat, O_NOFOLLOW |
// O_DIRECTORY) and checked by fstat on its own descriptor: a folder owned by the process's
// effective user in which nobody else may write (no group or other write bit). Nobody else can
// then add, replace or remove anything below it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/FileDescriptor.h"

namespace platform::files {

// The folders `names` (single path components), one inside the other, beneath the folder
// `base`, which the caller trusts (a link to it is followed): each made where missing (mode
// 0700), opened and checked as above, and given mode 0700 when it passes with bits for others
// to read. The first of them sits in `base`, which others may write in: one that fails the
// check is refused (FileError::system, EPERM, saying why, naming its path), since only its
// owner may move it away. Below it, inside a folder already checked, an element that fails the
// check is replaced: a link or a file there is removed, a folder moved aside to
// ".<name>.untrusted-<random>", and a fresh folder made. Returns the innermost folder open
// (O_RDONLY | O_DIRECTORY). Throws FileError.
FileDescriptor openOwnFolders(const std::filesystem::path& base,
                              const std::vector<std::string>& names);

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporaryFolder();

struct UserCacheFolder {
  std::filesystem::path path;
  // Empty when `path` is the user's shared cache folder; else why that one was refused.
  std::string whyNotShared;
};

// "<temporary folder>/tesserine-<uid>/<name>", opened by openOwnFolders; when that is refused,
// "<temporary folder>/tesserine-<uid>-XXXXXX/<name>" in a folder of this process's own (made
// by mkdtemp once per process, checked as above at every call and made again when it has gone).
// Throws FileError only when neither can be had.
UserCacheFolder userCacheFolder(const std::string& name);

}  // namespace platform::files
