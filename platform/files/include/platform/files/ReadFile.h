// readAll: the whole of an open file read into memory, refused beyond a size cap; and
// readSmallFile: a small file the kernel or the environment publishes, read by the same rule
// as every other outside input.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/files/FileDescriptor.h"

namespace platform::files {

// Reads from the descriptor's position to the end. More than `maxBytes` (by the file's size or
// by what the reads give, for a file that grows) fails with FileError::tooLarge before more
// than maxBytes + 1 bytes are held. Throws FileError.
std::string readAll(const FileDescriptor& file, std::size_t maxBytes);

// The whole text of the file at `path`: a value of sysfs or procfs, or a file an environment
// variable names. Opened as openRegularFile() opens (a FIFO nobody writes, a device or a socket
// is refused at once, never waited on), and read to its end by what the reads give, not by the
// stated size (sysfs states a page for every value, procfs nothing). More than `maxBytes` fails
// with FileError::tooLarge. Throws FileError: system ENOENT when there is no such file.
//
//   std::string model = readSmallFile("/sys/class/dmi/id/product_name", 4096);
std::string readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace platform::files
