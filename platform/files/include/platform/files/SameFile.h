// sameFile: whether two paths that a caller names lead to one file (an output that would
// overwrite its own source, say).
#pragma once

#include <filesystem>

namespace platform::files {

// The same file when both exist; else the same absolute location once links and dots are
// resolved as far as they exist.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform::files
