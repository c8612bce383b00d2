// Opening files for reading so that outside input cannot change what is opened or hang the
// reader: a regular file at a path, a folder, and a regular file beneath a folder.
//
//   FileDescriptor folder = openFolder("/home/me/Project/recording");
//   FileDescriptor file = openRegularFileBeneath(folder.get(), "mousemoves-0.json");
//   std::string text = readAll(file, 64 << 20);                     // ReadFile.h
//
// Every file is opened read-only with O_NONBLOCK, O_NOCTTY and O_CLOEXEC, so a FIFO or a terminal
// never blocks the open, and is then checked on the open descriptor: anything but a regular file
// is refused (FileError::notRegularFile, or EISDIR for a directory). O_NONBLOCK is cleared again
// once the file is known to be regular. All functions throw FileError.
#pragma once

#include <filesystem>

#include "platform/files/FileDescriptor.h"

namespace platform::files {

// A regular file at `path`, symbolic links followed (the caller chose the path).
FileDescriptor openRegularFile(const std::filesystem::path& path);

// A folder to open files beneath (an O_PATH descriptor), symbolic links on the way followed.
FileDescriptor openFolder(const std::filesystem::path& path);

// The regular file at `relative` beneath the folder `folderFd`. Symbolic links are followed
// only while they stay inside the folder: an absolute path, an absolute link, or ".." (written
// or from a link) above the folder fail with FileError::outsideFolder. ".." that stays inside
// and relative links between places inside the folder work.
FileDescriptor openRegularFileBeneath(int folderFd, const std::filesystem::path& relative);

// How openRegularFileBeneath resolves paths: `kernel` is openat2 with RESOLVE_BENEATH (Linux
// 5.6 and later), `walk` resolves one component at a time with O_NOFOLLOW and reads each link
// itself, with the same outcome. `automatic`, the default, takes `kernel` where the kernel has
// openat2, else `walk`.
enum class BeneathResolution { automatic = 1, kernel, walk };
// Sets the resolution for the whole process and returns the one before. For tests.
BeneathResolution setBeneathResolution(BeneathResolution resolution);
// Whether the running kernel offers openat2 with RESOLVE_BENEATH.
bool kernelResolvesBeneath();

}  // namespace platform::files
