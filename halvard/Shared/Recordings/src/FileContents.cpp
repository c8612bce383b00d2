/*
 * Reads a file in two steps, opening the folder first and then the name relative to that
 * descriptor.
 */
#include "FileContents.h"

#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>

namespace halvard::recordings {

std::string readFolderFile(const std::filesystem::path& folder, const std::filesystem::path& name,
                           std::size_t maxBytes) {
  // Kept in a local so that the descriptor stays open while the name is opened beneath it.
  const platform::files::FileDescriptor folderFd = platform::files::openFolder(folder);
  return platform::files::readAll(platform::files::openRegularFileBeneath(folderFd.get(), name),
                                  maxBytes);
}

}  // namespace halvard::recordings
