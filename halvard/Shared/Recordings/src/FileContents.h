// readFolderFile: a whole file of a recording folder read into memory, opened beneath the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <platform/files/FileError.h>

namespace halvard::recordings {

// What each file of a recording folder may hold. A real recording stays far below: its
// "metadata.json" and window changes files take kilobytes, and an hour of mouse moves at 120 Hz
// takes about 90 MB.
constexpr std::size_t kMaxMetadataBytes = std::size_t(64) << 20;
constexpr std::size_t kMaxChangesFileBytes = std::size_t(64) << 20;
constexpr std::size_t kMaxMouseFileBytes = std::size_t(1) << 30;

// The file at `name` beneath `folder`: symbolic links are followed only while they stay inside
// the folder, and only a regular file of at most `maxBytes` is read (a FIFO or a device is
// refused at once). Throws platform::files::FileError, whose what() is the reason
// ("No such file or directory", "the path leads outside its folder", ...).
std::string readFolderFile(const std::filesystem::path& folder, const std::filesystem::path& name,
                           std::size_t maxBytes);

}  // namespace halvard::recordings
