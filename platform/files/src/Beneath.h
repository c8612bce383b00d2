// The two ways of opening a path beneath a folder without leaving it. Internal.
#pragma once

#include <filesystem>

#include "platform/files/FileDescriptor.h"

namespace platform::files::detail {

// Both open `relative` beneath `folderFd` with `flags` (O_CLOEXEC is added) and throw FileError:
// outsideFolder for an absolute path, an absolute link or ".." above the folder, system for the
// rest. Neither checks the type of what was opened.

// openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS. Throws system ENOSYS without openat2.
FileDescriptor openBeneathByKernel(int folderFd, const std::filesystem::path& relative, int flags);
// One component at a time with O_NOFOLLOW, reading and splicing in each symbolic link met.
FileDescriptor openBeneathByWalk(int folderFd, const std::filesystem::path& relative, int flags);

}  // namespace platform::files::detail
