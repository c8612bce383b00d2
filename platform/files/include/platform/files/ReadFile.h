// readAll: the whole of an open file read into memory, refused beyond a size cap.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files/FileDescriptor.h"

namespace platform::files {

// Reads from the descriptor's position to the end. More than `maxBytes` (by the file's size or
// by what the reads give, for a file that grows) fails with FileError::tooLarge before more
// than maxBytes + 1 bytes are held. Throws FileError.
std::string readAll(const FileDescriptor& file, std::size_t maxBytes);

}  // namespace platform::files
