// sameFile: whether two paths that a call names lead to one file.
#pragma once

#include <filesystem>

namespace halvard::media_conversion {

// The same file when both exist; else the same absolute location once links and dots are
// resolved as far as they exist.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace halvard::media_conversion
